/*
 * Builds the shell command line that continues an unfinished harvest. The parsed CommandLine is
 * turned back into "harvester --resume" followed by the fetch, polite and log options that were
 * given, then the list file or the addresses and the working folder, each word quoted for a POSIX
 * shell. tell_unfinished prints that command, with what was left unfinished, to err and writes it
 * to the harvest log.
 */
#include "cli/continue_command.h"

#include "cli/terminal_host.h"
#include "text/line_list.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace harvester {

namespace {

// The word as a POSIX shell reads it back: as it is where it holds nothing the shell would
// take, else between single quotes.
std::string shell_word(const std::string& word)
{
    static const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                     "0123456789_./:=,+@%-";
    // An empty word is quoted too, as '', so that it does not vanish when the shell reads the line
    // back.
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Milliseconds as the seconds the options take: "60", "0.05".
std::string seconds_text(std::chrono::milliseconds time)
{
    const long long ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps the leading zeros of the fraction. For 50 ms: "0", then
        // to_string(1050) with its first digit dropped gives "050", trimmed to "05", which makes
        // "0.05". For 1500 ms the result is "1.5".
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

// A size as --max-size takes it, in the largest unit that divides it: "64M", "1500".
std::string size_text(std::int64_t bytes)
{
    // Larger units are tried first: 67108864 is not a multiple of 1<<30 but is of 1<<20, so it
    // gives "64M". 1500 fits no unit and stays "1500".
    for (const auto& [shift, unit] : {std::pair{30, "G"}, {20, "M"}, {10, "K"}})
        if (bytes % (std::int64_t{1} << shift) == 0)
            return std::to_string(bytes >> shift) + unit;
    return std::to_string(bytes);
}

} // namespace

std::string continue_command(const CommandLine& command, const std::string& folder)
{
    std::vector<std::string> words = {"harvester", "--resume"};
    // Values that were not given are skipped, so only the options the user set appear in the
    // command.
    const auto add = [&](const char* option, const std::optional<std::string>& value) {
        if (!value)
            return;
        words.push_back(option);
        words.push_back(*value);
    };
    const auto seconds = [](const std::optional<std::chrono::milliseconds>& time) {
        return time ? std::optional(seconds_text(*time)) : std::nullopt;
    };
    const auto count = [](const std::optional<int>& value) {
        return value ? std::optional(std::to_string(*value)) : std::nullopt;
    };
    if (command.quiet)
        words.push_back("-q");
    // --refresh already turns on update, so when both are set only --refresh is written.
    if (command.refresh)
        words.push_back("--refresh");
    else if (command.update)
        words.push_back("--update");
    if (command.all_pages)
        words.push_back("--all-pages");
    add("--max-pages", count(command.max_pages));
    add("--connections", count(command.connections));
    add("--retries", count(command.retries));
    add("--retry-wait", seconds(command.retry_wait));
    add("--connect-timeout", seconds(command.connect_timeout));
    add("--timeout", seconds(command.timeout));
    add("--max-time", seconds(command.max_time));
    if (command.max_size)
        add("--max-size", size_text(*command.max_size));
    const PoliteOptions& polite = command.polite;
    add("--wait", seconds(polite.wait));
    if (polite.random_wait)
        words.push_back("--random-wait");
    if (polite.limit_rate)
        add("--limit-rate", rate_text(*polite.limit_rate));
    if (polite.robots)
        words.push_back("--robots");
    if (!polite.user_agent.empty())
        add("--user-agent", polite.user_agent);
    if (!command.log_file.empty())
        add("--log", command.log_file);
    // The connection string itself is never written. The word URL is written in its place, and
    // tell_unfinished's message says what to put there.
    if (!command.database.empty())
        add("--database", std::string("URL"));
    // By default the working folder goes last, as "-C folder", so the command works from any
    // directory.
    std::string tail = " -C " + shell_word(folder);
    if (command.mode == CommandLine::Mode::batch) {
        // The list file is written as an absolute path, so the command still finds it when run
        // from another directory.
        add("--batch", absolute_path(command.batch_file));
        if (command.share_batch)
            words.push_back("--share-batch");
    } else {
        // An address that looks like an option comes after "--", and the folder before it.
        bool after_options_end = false;
        for (const ByteString& address : command.addresses)
            after_options_end = after_options_end || address.starts_with("-");
        // After "--" the shell words are all read as addresses, so -C and the folder have to come
        // before it, and the tail is dropped.
        if (after_options_end) {
            words.insert(words.end(), {"-C", folder, "--"});
            tail.clear();
        }
        words.insert(words.end(), command.addresses.begin(), command.addresses.end());
    }
    std::string text;
    for (const std::string& word : words) {
        text += text.empty() ? "" : " ";
        text += shell_word(word);
    }
    return text + tail;
}

std::string unfinished_text(const CommandLine& command, const ByteString& at)
{
    if (command.mode == CommandLine::Mode::batch)
        return "the batch " + absolute_path(command.batch_file) + ", at " + at;
    if (command.addresses.size() > 1)
        return "the addresses given, at " + at;
    return "the run of " + at;
}

void tell_unfinished(const CommandLine& command, const ByteString& at, const HarvestLog& log,
                     std::FILE* err)
{
    // Told after a failure too: nothing here may throw.
    std::error_code error;
    // The error_code form of current_path does not throw. If it fails, "." is used for the folder.
    const std::filesystem::path folder = std::filesystem::current_path(error);
    const std::string what = unfinished_text(command, at);
    const std::string how =
        std::string("to continue it")
        + (command.database.empty() ? "" : " (URL: the connection string given to --database)")
        + ": " + continue_command(command, error ? "." : folder.string());
    // The user gets two lines on err, and the log gets the same text on one line.
    write_text(err, "harvester: unfinished: " + what + "\nharvester: " + how + "\n");
    log.write_line("unfinished: " + what + "; " + how);
}

} // namespace harvester
