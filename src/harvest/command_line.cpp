/*
 * Turns the program's arguments into a CommandLine. Each argument is either an address or an
 * option, and an option may take a value. After the loop, the options found decide one mode: help
 * first, then version, init, batch, harvest and the window. An unknown option or a clash of
 * choices stops parsing at once, and the parse is returned with its usage error set.
 */
#include "harvest/command_line.h"

namespace harvester {

namespace {

// "--name=value" gives "value" for "--name".
std::optional<std::string> inline_value(const std::string& argument, const std::string& name)
{
    // A value is found only when the name is followed directly by '='. So "--folder=" gives an
    // empty value, which still counts as a value, while "--folders" gives none.
    if (argument.size() > name.size() && argument.compare(0, name.size(), name) == 0
        && argument[name.size()] == '=')
        return argument.substr(name.size() + 1);
    return std::nullopt;
}

} // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    CommandLine& command = parsed.command;
    bool batch = false;
    bool init = false;
    bool help = false;
    bool version = false;
    bool folder_given = false;
    // Each usage failure returns at once with its message set, so the arguments after it are never
    // looked at.
    const auto usage = [&](std::string message) {
        parsed.usage_error = std::move(message);
        return parsed;
    };

    bool options_end = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument, a lone "-" and everything after "--" are all taken as addresses, in
        // the order given.
        if (options_end || argument.empty() || argument[0] != '-' || argument == "-") {
            command.addresses.push_back(argument);
            continue;
        }
        // An option that takes a value: as the next argument, or after "=" in the long form.
        const auto value_of = [&](const std::string& long_name,
                                  const char* short_name) -> std::optional<std::string> {
            if (auto value = inline_value(argument, long_name))
                return value;
            // The separate form takes the next argument whatever it looks like and moves i past
            // it, so "-C --quiet" makes "--quiet" the folder. With no argument left, the option
            // has no value.
            if (argument == long_name || (short_name != nullptr && argument == short_name)) {
                if (i + 1 >= arguments.size())
                    return std::nullopt;
                return arguments[++i];
            }
            // The glued short form: "-Cwork" gives "work".
            if (short_name != nullptr && argument.size() > 2 && argument.compare(0, 2, short_name) == 0)
                return argument.substr(2);
            return std::nullopt;
        };
        // A short name matches any argument that begins with it, so "-Cwork" reaches the folder
        // branch before its value is read.
        const auto names = [&](const std::string& long_name, const char* short_name) {
            return argument == long_name || inline_value(argument, long_name).has_value()
                || (short_name != nullptr && argument.compare(0, 2, short_name) == 0);
        };

        if (argument == "--") {
            options_end = true;
        } else if (names("--folder", "-C")) {
            const std::optional<std::string> value = value_of("--folder", "-C");
            if (!value)
                return usage("option '" + argument + "' needs a folder");
            // When --folder or -C is given more than once, the last value stands.
            command.folder = *value;
            folder_given = true;
        } else if (names("--batch", nullptr)) {
            const std::optional<std::string> value = value_of("--batch", nullptr);
            if (!value)
                return usage("option '--batch' needs a file");
            command.batch_file = *value;
            batch = true;
        } else if (argument == "-q" || argument == "--quiet") {
            command.quiet = true;
        } else if (argument == "--init") {
            init = true;
        } else if (argument == "--desktop") {
            command.desktop = true;
        } else if (argument == "-h" || argument == "--help") {
            help = true;
        } else if (argument == "-V" || argument == "--version") {
            version = true;
        } else {
            return usage("unknown option '" + argument + "'");
        }
    }

    // Help and version win over every other choice, and --init excludes batch, addresses and
    // --desktop. For example, "--batch list.txt a" fails, while "--help --batch list.txt" gives
    // help.
    if (help) {
        command.mode = CommandLine::Mode::help;
    } else if (version) {
        command.mode = CommandLine::Mode::version;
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
        command.mode = CommandLine::Mode::window;
    }
    // --desktop is accepted only when the window mode was chosen and no folder was given, so
    // "--desktop -h" and "--desktop -C dir" are usage errors.
    if (command.desktop && (folder_given || command.mode != CommandLine::Mode::window))
        return usage("--desktop starts the window in its own folder and takes no other option");
    return parsed;
}

std::string help_text()
{
    // The usage and help text, returned as one raw string that ends in a newline.
    return R"(Usage: harvester                          the window, in the current folder
       harvester [OPTIONS] ADDRESS...     harvest each category address in turn
       harvester [OPTIONS] --batch FILE   harvest the category addresses of FILE, one a line
       harvester --init [-C DIR]          prepare a working folder
       harvester --desktop                the window, working in ~/Harvester

Harvests categories of the catalogue into zevaro.mdb, html/ and images/ of the working folder.
Without ADDRESS or --batch the window opens.

Options:
  -C, --folder DIR   work in DIR (default: the current folder)
  -q, --quiet        show no progress
      --batch FILE   harvest the lines of FILE, as the window's batch does
      --init         make zevaro.mdb with its table, html/ and images/ where missing
      --desktop      open the window in ~/Harvester, prepared as --init does
  -h, --help         show this text
  -V, --version      show the version

Progress goes to stderr, the closing texts to stdout. The first SIGINT or SIGTERM stops the
harvest right after the next record is stored; a second one ends it at once.

Exit status:
  0    every run ended normally, or after a stop request
  1    a run ended with a failure (the message follows "harvester: " on stderr)
  2    usage error: an unknown option, a missing argument, an empty address
  130  a second SIGINT or SIGTERM ended the program at once
)";
}

} // namespace harvester
