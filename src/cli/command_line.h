#pragma once

#include "cli/polite_options.h"
#include "store/change_report.h"
#include "store/sqlite/table_export.h"
#include "text/byte_string.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace harvester {

// What the program was asked for on its command line. Without arguments: the window.
struct CommandLine {
    enum class Mode {
        window,       // the window, in the working folder
        harvest,      // each address in turn, on the terminal
        batch,        // the lines of a list file, on the terminal
        init,         // prepare the working folder
        export_table, // write the product table out
        export_files, // write the shared database's page copies and pictures into the folder
        changes,      // list what the updates found
        verify,       // check the journaled records' files
        help,
        version,
    };

    Mode mode = Mode::window;
    // The working folder; empty for the current one.
    std::string folder;
    // The window in ~/Harvester, prepared where it lacks something.
    bool desktop = false;
    bool quiet = false;
    // Continue an unfinished last run or batch instead of starting over.
    bool resume = false;
    // Every listing page of each category, at most max_pages of them read.
    bool all_pages = false;
    std::optional<int> max_pages;
    // Only the rows not stored before by a run of the same address are stored.
    bool update = false;
    // Every stored record's product page fetched again, and rewritten where it changed; an
    // update too.
    bool refresh = false;
    // Taken as bytes, unchanged, like the lines of a list file.
    std::vector<ByteString> addresses;
    ByteString batch_file;
    // --database: a libpq connection string; empty for HARVESTER_DATABASE, or zevaro.mdb.
    std::string database;
    // Share the lines of --batch FILE with the other harvesters of the database.
    bool share_batch = false;
    // --batch-name: keeps a shared batch apart from another of the same list's bytes; empty
    // for none.
    ByteString batch_name;

    // The fetcher's connections, retries and time-outs (defaults where not given), and the
    // harvest log.
    std::optional<int> connections;
    std::optional<int> retries;
    std::optional<std::chrono::milliseconds> retry_wait;
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> max_time;
    std::optional<std::int64_t> max_size;
    std::string log_file; // empty for harvester.log in the working folder
    PoliteOptions polite;

    // What --export writes, and the file it goes to: empty for standard output.
    ExportRequest export_request;
    std::string output_file;
    // What --changes lists and how; it goes out as --export's output does.
    ChangesRequest changes_request;
};

// The arguments after the program's name; a usage error comes back as its message.
struct ParsedCommandLine {
    CommandLine command;
    std::optional<std::string> usage_error;
};

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

// The exit status of a usage error.
constexpr int usage_error_status = 2;

// The command line of a program's arguments, as both programs read it; none once a usage error
// has gone to `err`, under the program's name and a pointer to --help.
std::optional<CommandLine> read_command_line(int argc, char* argv[], std::FILE* err);

} // namespace harvester
