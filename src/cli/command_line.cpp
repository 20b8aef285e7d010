/*
 * Turns the arguments after the program's name into a CommandLine in two stages. First a loop
 * sorts each argument into an address, an option with a value, or a flag, checks each value's form
 * as it is read, and stops at the first usage error. Then a mode is chosen from the flags seen, in
 * a fixed priority: help, version, export-files, verify, changes, export, init, batch, addresses,
 * and finally the window. Combinations the chosen mode does not take are rejected.
 * read_command_line runs this on argv and prints any usage error to err.
 */
#include "cli/command_line.h"
#include "cli/encoding_names.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace harvester {

namespace {

// "--name=value" gives "value" for "--name".
std::optional<std::string> inline_value(const std::string& argument, const std::string& name)
{
    // The value starts right after '=': "--folder=x" gives "x", and "--folder=" gives an empty
    // value. "--folderx" gives none because the character after the name is not '=', and
    // "--folder" alone fails the size test.
    if (argument.size() > name.size() && argument.compare(0, name.size(), name) == 0
        && argument[name.size()] == '=')
        return argument.substr(name.size() + 1);
    return std::nullopt;
}

// A count of 0 or more.
std::optional<int> count_of(const std::string& text)
{
    // Only plain digits are accepted, so no sign or space gets through. The limit of 6 digits
    // keeps the value at 999999 at most, well inside int, before stoi converts it.
    if (text.empty() || text.size() > 6
        || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

// Seconds, possibly with a fraction ("0.05"), as milliseconds; up to a day.
std::optional<std::chrono::milliseconds> seconds_of(const std::string& text)
{
    // The text may hold only digits and at most one dot, and a lone "." is refused; forms such as
    // "5." and ".5" pass. The result is rounded to the nearest millisecond: "0.05" gives
    // 0.05*1000+0.5 = 50.5, which becomes 50 ms. Anything over 86400 seconds is refused.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos
        || text.find('.') != text.rfind('.') || text == ".")
        return std::nullopt;
    const double seconds = std::stod(text);
    if (seconds > 86400)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// A size in bytes, with K, M or G for KiB, MiB or GiB ("64M"); from 1 byte to 1 TiB.
std::optional<std::int64_t> size_of(const std::string& text)
{
    // A trailing K, M or G in either case is removed only when it is one of those letters; any
    // other last character stays and then fails the digit test. For example, "64M" sets the unit
    // to 1<<20 and leaves "64", so the size is 67108864.
    std::string digits = text;
    std::int64_t unit = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'K':
        case 'k':
            unit = std::int64_t{1} << 10;
            break;
        case 'M':
        case 'm':
            unit = std::int64_t{1} << 20;
            break;
        case 'G':
        case 'g':
            unit = std::int64_t{1} << 30;
            break;
        default:
            break;
        }
        if (unit > 1)
            digits.pop_back();
    }
    if (digits.empty() || digits.size() > 13
        || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::int64_t size = std::stoll(digits) * unit;
    // A size of zero ("0K", for instance) and anything above 1<<40 bytes, which is 1 TiB, are
    // refused.
    if (size < 1 || size > (std::int64_t{1} << 40))
        return std::nullopt;
    return size;
}

// The value of --export or --run among the ones it takes; letter case counts, as in the names
// the help gives.
template <typename Value>
std::optional<Value> one_of(const std::optional<std::string>& text,
                            std::initializer_list<std::pair<const char*, Value>> values)
{
    // A value that is missing and a name that is not listed both give nullopt, and the caller
    // turns that into its usage message. The match is exact, so "CSV" is not "csv".
    if (text)
        for (const auto& [name, value] : values)
            if (*text == name)
                return value;
    return std::nullopt;
}

// A day as --since takes it: "2026-01-05".
bool is_day(const std::string& text)
{
    // Only the shape and the month and day ranges are checked, by comparing the two-digit fields
    // as text. A one-digit month, as in "2026-1-05", fails the length test of 10.
    return text.size() == 10 && text[4] == '-' && text[7] == '-'
           && text.find_first_not_of("0123456789-") == std::string::npos
           && text.substr(5, 2) >= "01" && text.substr(5, 2) <= "12" && text.substr(8, 2) >= "01"
           && text.substr(8, 2) <= "31";
}

// --batch last: with --export, the records of the last batch rather than a list file.
constexpr const char* last = "last";

} // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    CommandLine& command = parsed.command;
    // These flags only record what was seen. The mode is decided after the loop, so the order in
    // which the options are given does not matter.
    bool batch = false;
    bool init = false;
    bool verify = false;
    bool help = false;
    bool version = false;
    bool folder_given = false;
    bool export_table = false;
    bool export_files = false;
    bool changes = false;
    // --run last, which --export-files takes too.
    bool run_given = false;
    // The options that only go with --export (or --changes), and those only with --changes, as
    // given, for the message when it is missing.
    std::string export_option;
    std::string changes_option;
    // Stores the message and returns the result as it is at that point. Each caller writes return
    // usage(...), so parsing stops at the first error.
    const auto usage = [&](std::string message) {
        parsed.usage_error = std::move(message);
        return parsed;
    };

    bool options_end = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Anything after "--", an empty argument, a lone "-" and any argument not starting with
        // '-' become addresses, in the order given.
        if (options_end || argument.empty() || argument[0] != '-' || argument == "-") {
            command.addresses.push_back(argument);
            continue;
        }
        // An option that takes a value: as the next argument, or after "=" in the long form.
        const auto value_of = [&](const std::string& long_name,
                                  const char* short_name) -> std::optional<std::string> {
            // The forms are tried in this order. First comes "--name=value". Next the bare long or
            // short name, which consumes the following argument by advancing i so the loop does
            // not read it again. Last comes a short name glued to its value, so "-Cdir" gives
            // "dir".
            if (auto value = inline_value(argument, long_name))
                return value;
            if (argument == long_name || (short_name != nullptr && argument == short_name)) {
                // When the option is the last argument there is no value, and the branch reports
                // that the option needs one.
                if (i + 1 >= arguments.size())
                    return std::nullopt;
                return arguments[++i];
            }
            if (short_name != nullptr && argument.size() > 2
                && argument.compare(0, 2, short_name) == 0)
                return argument.substr(2);
            return std::nullopt;
        };
        const auto names = [&](const std::string& long_name, const char* short_name) {
            // Chooses the branch. A short name matches on its first two characters, so "-Cdir"
            // lands in the --folder branch. A long name matches only exactly or when followed by
            // '='.
            return argument == long_name || inline_value(argument, long_name).has_value()
                   || (short_name != nullptr && argument.compare(0, 2, short_name) == 0);
        };

        // From here on every argument is an address, even one starting with '-'.
        if (argument == "--") {
            options_end = true;
        } else if (names("--folder", "-C")) {
            const std::optional<std::string> value = value_of("--folder", "-C");
            if (!value)
                return usage("option '" + argument + "' needs a folder");
            command.folder = *value;
            folder_given = true;
        } else if (names("--batch", nullptr)) {
            const std::optional<std::string> value = value_of("--batch", nullptr);
            if (!value)
                return usage("option '--batch' needs a file");
            command.batch_file = *value;
            batch = true;
        } else if (names("--database", nullptr)) {
            const std::optional<std::string> value = value_of("--database", nullptr);
            // An empty value, as in "--database=", is refused, since an empty database field means
            // that no connection string was given.
            if (!value || value->empty())
                return usage("option '--database' needs a connection string");
            command.database = *value;
        } else if (names("--batch-name", nullptr)) {
            const std::optional<std::string> value = value_of("--batch-name", nullptr);
            if (!value || value->empty())
                return usage("option '--batch-name' needs a name");
            command.batch_name = *value;
        } else if (names("--connections", nullptr)) {
            const std::optional<std::string> value = value_of("--connections", nullptr);
            const std::optional<int> count = value ? count_of(*value) : std::nullopt;
            // The number of connections must be between 1 and 16.
            if (!count || *count < 1 || *count > 16)
                return usage("option '--connections' needs a count from 1 to 16");
            command.connections = count;
        } else if (names("--max-pages", nullptr)) {
            const std::optional<std::string> value = value_of("--max-pages", nullptr);
            const std::optional<int> count = value ? count_of(*value) : std::nullopt;
            if (!count || *count < 1)
                return usage("option '--max-pages' needs a count of 1 or more");
            command.max_pages = count;
        } else if (names("--retries", nullptr)) {
            const std::optional<std::string> value = value_of("--retries", nullptr);
            // The assignment inside the test stores the parsed count and checks it in one step. A
            // value that does not parse leaves retries empty and yields the usage error.
            if (!value || !(command.retries = count_of(*value)))
                return usage("option '--retries' needs a count of 0 or more");
        } else if (names("--max-size", nullptr)) {
            const std::optional<std::string> value = value_of("--max-size", nullptr);
            if (!value || !(command.max_size = size_of(*value)))
                return usage("option '--max-size' needs a size, such as 500K, 64M or 1G");
        } else if (names("--retry-wait", nullptr) || names("--connect-timeout", nullptr)
                   || names("--timeout", nullptr) || names("--max-time", nullptr)) {
            // The name is the argument up to '=', so one branch serves four options and the
            // message names the one the user typed. For example, "--timeout=2.5" gives the name
            // "--timeout" and stores 2500 ms in command.timeout.
            const std::string name = argument.substr(0, argument.find('='));
            const std::optional<std::string> value = value_of(name, nullptr);
            const std::optional<std::chrono::milliseconds> time =
                value ? seconds_of(*value) : std::nullopt;
            if (!time)
                return usage("option '" + name + "' needs seconds, such as 5 or 0.5");
            (name == "--retry-wait" ? command.retry_wait
             : name == "--timeout"  ? command.timeout
             : name == "--max-time" ? command.max_time
                                    : command.connect_timeout) = time;
        } else if (names("--log", nullptr)) {
            const std::optional<std::string> value = value_of("--log", nullptr);
            if (!value || value->empty())
                return usage("option '--log' needs a file");
            command.log_file = *value;
        } else if (names("--export", nullptr)) {
            const auto format = one_of<ExportFormat>(value_of("--export", nullptr),
                                                     {{"csv", ExportFormat::csv},
                                                      {"jsonl", ExportFormat::json_lines}});
            if (!format)
                return usage("option '--export' needs a format: csv or jsonl");
            command.export_request.format = *format;
            export_table = true;
        } else if (names("--encoding", nullptr)) {
            const std::optional<std::string> value = value_of("--encoding", nullptr);
            const auto encoding = value ? export_encoding_named(*value) : std::nullopt;
            if (!encoding)
                return usage(std::string("option '--encoding' needs ") + export_encodings_taken);
            command.export_request.encoding = *encoding;
            // Only the last export option given is remembered. It serves for the message once the
            // loop has ended, if neither --export nor --changes turns out to be present.
            export_option = "--encoding";
        } else if (names("--output", nullptr)) {
            const std::optional<std::string> value = value_of("--output", nullptr);
            if (!value || value->empty())
                return usage("option '--output' needs a file");
            command.output_file = *value;
            export_option = "--output";
        } else if (names("--run", nullptr)) {
            // The bool that one_of returns is used only for whether "last" was given; any other
            // value, or none, is an error.
            if (!one_of<bool>(value_of("--run", nullptr), {{last, true}}))
                return usage("option '--run' takes only 'last'");
            // The row choice is kept in export_request even when --changes turns out to be the
            // mode, which reads it back from there.
            command.export_request.rows = ExportRows::last_run;
            run_given = true;
        } else if (names("--format", nullptr)) {
            const auto format = one_of<ChangesFormat>(value_of("--format", nullptr),
                                                      {{"text", ChangesFormat::text},
                                                       {"csv", ChangesFormat::csv},
                                                       {"jsonl", ChangesFormat::json_lines}});
            if (!format)
                return usage("option '--format' needs a format: text, csv or jsonl");
            command.changes_request.format = *format;
            changes_option = "--format";
        } else if (names("--since", nullptr)) {
            const std::optional<std::string> value = value_of("--since", nullptr);
            if (!value || !is_day(*value))
                return usage("option '--since' needs a day, such as 2026-01-05");
            // The day is stored as text along with the kind "since"; it has already passed is_day.
            command.changes_request.range = {ChangeRange::Kind::since, *value};
            changes_option = "--since";
        } else if (argument == "--changes") {
            changes = true;
        } else if (argument == "--refresh") {
            command.refresh = true;
            command.update = true;
        } else if (std::string error; take_polite_option(
                       argument, [&](const std::string& name) { return value_of(name, nullptr); },
                       command.polite, error)) {
            if (!error.empty())
                return usage(error);
        } else if (argument == "-q" || argument == "--quiet") {
            command.quiet = true;
        } else if (argument == "--share-batch") {
            command.share_batch = true;
        } else if (argument == "--resume") {
            command.resume = true;
        } else if (argument == "--all-pages") {
            command.all_pages = true;
        } else if (argument == "--update") {
            command.update = true;
        } else if (argument == "--init") {
            init = true;
        } else if (argument == "--export-files") {
            export_files = true;
        } else if (argument == "--verify") {
            verify = true;
        } else if (argument == "--desktop") {
            command.desktop = true;
        } else if (argument == "-h" || argument == "--help") {
            help = true;
        } else if (argument == "-V" || argument == "--version") {
            version = true;
        } else {
            // Any other argument starting with '-' is refused, including grouped short flags such
            // as "-qV".
            return usage("unknown option '" + argument + "'");
        }
    }

    // Options that only go with --export or --changes are refused without either one, unless
    // --help or --version was given. --run on its own is also accepted with --export-files. The
    // message names the last such option given, or --run.
    if (!export_table && !changes && !help && !version
        && (!export_option.empty() || (run_given && !export_files)))
        return usage("option '" + (export_option.empty() ? "--run" : export_option)
                     + "' goes with --export or --changes");
    if (!changes && !changes_option.empty() && !help && !version)
        return usage("option '" + changes_option + "' goes with --changes");
    // The first matching branch sets the mode, which gives help and version priority over
    // everything else.
    if (help) {
        command.mode = CommandLine::Mode::help;
    } else if (version) {
        command.mode = CommandLine::Mode::version;
    } else if (export_files) {
        // Export-files refuses every option that would start a harvest, such as addresses,
        // --update or --max-pages.
        if (export_table || verify || init || !command.addresses.empty() || command.desktop
            || command.resume || command.update || command.all_pages || command.max_pages)
            return usage("--export-files writes the database's files out and harvests nothing");
        if (batch) {
            // --batch takes a file name in other modes, but here only the word "last" is allowed.
            if (command.batch_file != last)
                return usage("with --export-files, --batch takes only 'last'");
            if (run_given)
                return usage("give either --run last or --batch last, not both");
            command.export_request.rows = ExportRows::last_batch;
        }
        command.mode = CommandLine::Mode::export_files;
    } else if (verify) {
        if (init || batch || export_table || !command.addresses.empty() || command.desktop)
            return usage("--verify checks a folder and harvests nothing");
        command.mode = CommandLine::Mode::verify;
    } else if (changes) {
        if (export_table || init || !command.addresses.empty() || command.desktop || command.resume
            || command.update || command.all_pages || command.max_pages)
            return usage("--changes lists what the updates found and harvests nothing");
        ChangesRequest& request = command.changes_request;
        // --changes has no encoding option of its own, so it takes the one --encoding stored in
        // export_request.
        request.encoding = command.export_request.encoding;
        const bool last_run = command.export_request.rows == ExportRows::last_run;
        // At most one of the three ranges may be given. For example, "--changes --run last --since
        // 2026-01-05" counts 2 and is refused. The test on --batch comes first, so "--batch
        // list.txt" gets the message about 'last' instead.
        const int ranges = (batch ? 1 : 0) + (last_run ? 1 : 0)
                           + (request.range.kind == ChangeRange::Kind::since ? 1 : 0);
        if (batch && command.batch_file != last)
            return usage("with --changes, --batch takes only 'last'");
        if (ranges > 1)
            return usage("give one of --run last, --batch last and --since DAY");
        if (last_run)
            request.range.kind = ChangeRange::Kind::last_run;
        else if (batch)
            request.range.kind = ChangeRange::Kind::last_batch;
        command.mode = CommandLine::Mode::changes;
    } else if (export_table) {
        if (init || !command.addresses.empty() || command.desktop || command.resume
            || command.update || command.all_pages || command.max_pages)
            return usage("--export writes the table out and harvests nothing");
        if (batch) {
            if (command.batch_file != last)
                return usage("with --export, --batch takes only 'last'");
            if (command.export_request.rows == ExportRows::last_run)
                return usage("give either --run last or --batch last, not both");
            command.export_request.rows = ExportRows::last_batch;
        }
        command.mode = CommandLine::Mode::export_table;
    } else if (init) {
        if (batch || !command.addresses.empty() || command.desktop)
            return usage("--init prepares a folder and harvests nothing");
        command.mode = CommandLine::Mode::init;
    } else if (batch) {
        if (!command.addresses.empty())
            return usage("give either addresses or --batch FILE, not both");
        command.mode = CommandLine::Mode::batch;
    } else if (!command.addresses.empty()) {
        command.mode = CommandLine::Mode::harvest;
    } else {
        // The window is what remains when no mode flag and no address was given, which includes an
        // empty command line.
        command.mode = CommandLine::Mode::window;
        // The window asks itself whether to continue.
        if (command.resume)
            return usage("--resume continues a harvest of the command line: give addresses or "
                         "--batch FILE");
    }
    // These checks run after the mode is chosen because they depend on it, or on options that any
    // mode may carry.
    if (!command.database.empty() && command.desktop)
        return usage("--database goes with a harvest, the window, --init, --verify, --export or "
                     "--export-files");
    // --share-batch only works with a batch.
    if (command.share_batch && command.mode != CommandLine::Mode::batch)
        return usage("--share-batch goes with --batch FILE and --database URL");
    if (!command.batch_name.empty() && !command.share_batch)
        return usage("--batch-name names a shared batch: it goes with --share-batch");
    // For example, "--desktop -C x" is refused because --desktop picks its own folder, and any
    // mode other than the window is refused as well.
    if (command.desktop && (folder_given || command.mode != CommandLine::Mode::window))
        return usage("--desktop starts the window in its own folder and takes no other option");
    return parsed;
}

std::optional<CommandLine> read_command_line(int argc, char* argv[], std::FILE* err)
{
    // argv[0] is the program's name, so the arguments start at argv[1].
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    ParsedCommandLine parsed = parse_command_line(arguments);
    if (parsed.usage_error) {
        std::fprintf(err, "harvester: %s\nTry 'harvester --help' for more.\n",
                     parsed.usage_error->c_str());
        return std::nullopt;
    }
    // The parsed result is a local variable, so its command can be moved out instead of copied.
    return std::move(parsed.command);
}

} // namespace harvester
