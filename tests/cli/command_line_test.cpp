// The options as the parser reads them and the settings a harvest is handed for them.
#include "cli/command_line.h"
#include "cli/harvest_options.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace harvester;
using namespace std::chrono_literals;

TEST(CommandLine, TheExportsEncodingTakesItsNamesInAnyLetterCaseAndTheCommonAliases)
{
    struct Case {
        const char* name;
        std::optional<ExportEncoding> encoding; // none: a usage error
    };
    // Names match in any letter case, with or without the hyphen. utf-8-sig means the marked form
    // and cp1251 means windows-1251. A trailing space, an empty name and the unsupported koi8-r
    // and utf-16 are refused.
    const std::vector<Case> cases = {
        {"utf-8", ExportEncoding::utf8},
        {"UTF-8", ExportEncoding::utf8},
        {"utf8", ExportEncoding::utf8},
        {"Utf8", ExportEncoding::utf8},
        {"utf-8-bom", ExportEncoding::utf8_bom},
        {"UTF-8-BOM", ExportEncoding::utf8_bom},
        {"utf8-bom", ExportEncoding::utf8_bom},
        {"utf-8-sig", ExportEncoding::utf8_bom},
        {"windows-1251", ExportEncoding::windows_1251},
        {"Windows-1251", ExportEncoding::windows_1251},
        {"windows1251", ExportEncoding::windows_1251},
        {"cp1251", ExportEncoding::windows_1251},
        {"CP1251", ExportEncoding::windows_1251},
        {"koi8-r", std::nullopt},
        {"utf-16", std::nullopt},
        {"utf-8 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--encoding '") + c.name + "'");
        // The --encoding=NAME form still hands the empty name to the parser as a value.
        const ParsedCommandLine parsed =
            parse_command_line({"--export", "csv", std::string("--encoding=") + c.name});
        if (!c.encoding) {
            // Every refused name gets the same message, listing the three accepted names.
            EXPECT_EQ(parsed.usage_error,
                      "option '--encoding' needs utf-8, utf-8-bom or windows-1251");
            continue;
        }
        ASSERT_FALSE(parsed.usage_error) << *parsed.usage_error;
        EXPECT_EQ(parsed.command.export_request.encoding, *c.encoding);
    }
    // Without --encoding: UTF-8 without a mark, as before.
    EXPECT_EQ(parse_command_line({"--export", "csv"}).command.export_request.encoding,
              ExportEncoding::utf8);
}

TEST(CommandLine, FetchOptionsReachTheSettingsTheyName)
{
    struct Case {
        std::vector<std::string> arguments;
        page_fetcher::FetchSettings expected; // the rest as the defaults
    };
    const page_fetcher::FetchSettings defaults;
    // Copies the defaults and applies one change, so each case states only what its options alter.
    auto with = [&](auto change) {
        page_fetcher::FetchSettings settings = defaults;
        change(settings);
        return settings;
    };
    using Settings = page_fetcher::FetchSettings;
    // --timeout sets the receive-idle limit and --max-time the whole attempt, which takes
    // fractions (2.5 gives 2500 ms). Zero is accepted for both timeouts. --max-size takes bytes or
    // a K, M or G suffix in powers of 1024: 500K is 512000 and 10M is 10485760. 2G is 2147483648,
    // which needs 64 bits. --retry-wait 0.5 gives 500 ms.
    const std::vector<Case> cases = {
        {{}, defaults},
        {{"--connections", "16"}, with([](Settings& s) { s.connections = 16; })},
        {{"--connections=1"}, with([](Settings& s) { s.connections = 1; })},
        {{"--timeout", "7"}, with([](Settings& s) { s.timeouts.receive_idle = 7s; })},
        {{"--connect-timeout", "3"}, with([](Settings& s) { s.timeouts.connect = 3s; })},
        {{"--timeout=0", "--connect-timeout=0"}, with([](Settings& s) {
             s.timeouts.receive_idle = 0s;
             s.timeouts.connect = 0s;
         })},
        {{"--max-time", "2.5"}, with([](Settings& s) { s.timeouts.whole_attempt = 2500ms; })},
        {{"--max-size", "700"}, with([](Settings& s) { s.max_size = 700; })},
        {{"--max-size=500K"}, with([](Settings& s) { s.max_size = 500 * 1024; })},
        {{"--max-size", "10M"}, with([](Settings& s) { s.max_size = 10 << 20; })},
        {{"--max-size", "2G"}, with([](Settings& s) { s.max_size = std::int64_t{2} << 30; })},
        {{"--retries", "5", "--retry-wait", "0.5"}, with([](Settings& s) {
             s.retries.retries = 5;
             s.retries.first_wait = 500ms;
         })},
    };
    // Defaults the program has always had, but for the new bounds.
    EXPECT_EQ(defaults.timeouts.connect, 60s);
    EXPECT_EQ(defaults.timeouts.receive_idle, 60s);
    EXPECT_EQ(defaults.timeouts.whole_attempt, 300s);
    // 64 << 20 is 67108864 bytes.
    EXPECT_EQ(defaults.max_size, 64 << 20);
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += argument + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("http://www.zevaro.com/tools.html");
        const ParsedCommandLine parsed = parse_command_line(arguments);
        ASSERT_FALSE(parsed.usage_error) << *parsed.usage_error;
        // The settings come through harvest_settings, so each case covers both the parser and its
        // mapping into FetchSettings.
        const page_fetcher::FetchSettings got = harvest_settings(parsed.command).fetch;
        // Each field is compared on its own, so a failure names the field that differs.
        EXPECT_EQ(got.connections, c.expected.connections);
        EXPECT_EQ(got.timeouts.connect, c.expected.timeouts.connect);
        EXPECT_EQ(got.timeouts.receive_idle, c.expected.timeouts.receive_idle);
        EXPECT_EQ(got.timeouts.whole_attempt, c.expected.timeouts.whole_attempt);
        EXPECT_EQ(got.max_size, c.expected.max_size);
        EXPECT_EQ(got.retries.retries, c.expected.retries.retries);
        EXPECT_EQ(got.retries.first_wait, c.expected.retries.first_wait);
    }
}

TEST(CommandLine, TheWindowTakesTheFetchOptionsButNotResume)
{
    // No address and no mode option give the window mode, which still carries the fetch options.
    const ParsedCommandLine window = parse_command_line({"--max-size", "10M", "--max-time=60"});
    ASSERT_FALSE(window.usage_error);
    EXPECT_EQ(window.command.mode, CommandLine::Mode::window);
    EXPECT_EQ(harvest_settings(window.command).fetch.max_size, 10 << 20);
    EXPECT_EQ(harvest_settings(window.command).fetch.timeouts.whole_attempt, 60s);

    // --resume is refused alone and with only a folder. It is accepted once a batch list is given.
    EXPECT_TRUE(parse_command_line({"--resume"}).usage_error);
    EXPECT_TRUE(parse_command_line({"--resume", "-C", "dir"}).usage_error);
    EXPECT_FALSE(parse_command_line({"--resume", "--batch", "list.txt"}).usage_error);
}

TEST(CommandLine, TheDatabaseComesFromTheOptionOrTheEnvironmentAndShareBatchNeedsABatch)
{
    harvester::testing::ScopedEnvironment environment;
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> variable; // HARVESTER_DATABASE; none for unset
        std::string database;                // the settings' database; empty for zevaro.mdb
        bool usage_error = false;
    };
    const std::string address = "http://www.zevaro.com/tools.html";
    // --database wins over HARVESTER_DATABASE, and the variable applies when the option is absent.
    // --share-batch needs --batch. --batch-name needs --share-batch and a non-empty name.
    // --database needs a value. --init, --verify and --export take a database as a harvest does.
    // --desktop refuses one.
    const std::vector<Case> cases = {
        {{address}, std::nullopt, ""},
        {{"--database", "host=/tmp dbname=shop", address}, std::nullopt, "host=/tmp dbname=shop"},
        {{"--database=postgresql://h/db", address}, "dbname=other", "postgresql://h/db"},
        {{address}, "dbname=other", "dbname=other"},
        {{"--database", "dbname=a", "--batch", "list.txt", "--share-batch"},
         std::nullopt,
         "dbname=a"},
        {{"--init", "--database", "dbname=a"}, std::nullopt, "dbname=a"},
        {{"--share-batch", address}, std::nullopt, "", true},
        {{"--batch", "list.txt", "--share-batch", "--batch-name", "night"}, "dbname=a", "dbname=a"},
        {{"--batch", "list.txt", "--batch-name=night"}, "dbname=a", "", true},
        {{"--batch", "list.txt", "--share-batch", "--batch-name="}, "dbname=a", "", true},
        {{"--database"}, std::nullopt, "", true},
        {{"--database", "dbname=a", "--verify"}, std::nullopt, "dbname=a"},
        {{"--verify"}, "dbname=other", "dbname=other"},
        {{"--export", "csv", "--database", "dbname=a", "--run", "last"}, std::nullopt, "dbname=a"},
        {{"--export", "jsonl"}, "dbname=other", "dbname=other"},
        {{"--desktop", "--database", "dbname=a"}, std::nullopt, "", true},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += argument + " ";
        SCOPED_TRACE(shown + "| HARVESTER_DATABASE=" + c.variable.value_or("(unset)"));
        // The variable is set or removed before every case, so no case inherits the previous one's
        // value.
        if (c.variable)
            environment.set("HARVESTER_DATABASE", *c.variable);
        else
            environment.unset("HARVESTER_DATABASE");
        const ParsedCommandLine parsed = parse_command_line(c.arguments);
        EXPECT_EQ(parsed.usage_error.has_value(), c.usage_error);
        // The database is checked only where parsing succeeded.
        if (!parsed.usage_error) {
            EXPECT_EQ(harvest_settings(parsed.command).database, c.database);
        }
    }
}

TEST(CommandLine, ExportFilesTakesTheFolderTheDatabaseAndTheLastRunOrBatchOnly)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<ExportRows> rows; // none: the usage error `error`
        const char* error;
    };
    // Rows are all by default. --run last or --batch last narrows them, whichever side of
    // --export-files it stands. A list file, both ranges, an address, --export or --encoding is
    // refused, each with its own message.
    const std::vector<Case> cases = {
        {"alone", {"--export-files"}, ExportRows::all, ""},
        {"folder and database",
         {"--export-files", "-C", "dir", "--database", "dbname=shop"},
         ExportRows::all,
         ""},
        {"last run", {"--export-files", "--run", "last"}, ExportRows::last_run, ""},
        {"last batch", {"--batch", "last", "--export-files"}, ExportRows::last_batch, ""},
        {"a list file",
         {"--export-files", "--batch", "list.txt"},
         std::nullopt,
         "with --export-files, --batch takes only 'last'"},
        {"both",
         {"--export-files", "--run", "last", "--batch", "last"},
         std::nullopt,
         "give either --run last or --batch last, not both"},
        {"an address",
         {"--export-files", "http://www.zevaro.com/tools.html"},
         std::nullopt,
         "--export-files writes the database's files out and harvests nothing"},
        {"with --export",
         {"--export-files", "--export", "csv"},
         std::nullopt,
         "--export-files writes the database's files out and harvests nothing"},
        {"an encoding",
         {"--export-files", "--encoding", "utf-8"},
         std::nullopt,
         "option '--encoding' goes with --export or --changes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedCommandLine parsed = parse_command_line(c.arguments);
        if (!c.rows) {
            EXPECT_EQ(parsed.usage_error, c.error);
            continue;
        }
        ASSERT_FALSE(parsed.usage_error) << *parsed.usage_error;
        EXPECT_EQ(parsed.command.mode, CommandLine::Mode::export_files);
        EXPECT_EQ(parsed.command.export_request.rows, *c.rows);
    }
}
