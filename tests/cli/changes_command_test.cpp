// harvester --changes through the built program: what the updates of a site whose products
// changed found, as text, CSV and JSON Lines, to standard output and to a file, by run, batch and
// day; and the command line's refusals.

#include "support/changing_site.h"
#include "support/csv_reader.h"
#include "support/harvest_fixture.h"
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
namespace fs = std::filesystem;

namespace {

// Two groups of product numbers, four products in all. An appended product therefore gets record
// number 5.
const SiteVersion first_version{{{"1001", "1002"}, {"1003", "1004"}}, {}, {}, {}};
// Against first_version, 2001 takes 1004's place in the second group and 1001 appears in the
// second member. harvest_and_update expects an update on it to find 1001 changed, 1004 gone and
// 2001 new.
const SiteVersion second_version{{{"1001", "1002"}, {"1003", "2001"}}, {"1001"}, {}, {}};
// second_version with 1004 added after 2001, so an update against it finds only 1004's return.
const SiteVersion third_version{{{"1001", "1002"}, {"1003", "2001", "1004"}}, {"1001"}, {}, {}};

// Every run is handed the fixture's log folder, so the listings in a test read what that test's
// earlier harvests stored.
class ChangesCommandTest : public HarvestTest {
protected:
    ProgramOutcome harvester(const std::vector<std::string>& arguments)
    {
        return run_program(HARVESTER_PROGRAM, arguments, log_folder_.path());
    }

    void harvest_version(const SiteVersion& version, const std::vector<std::string>& options)
    {
        // The served site is replaced before each harvest, so successive calls see successive
        // versions at the same address.
        serve_site_version([this](const std::string& path,
                                  Reply reply) { serve(path, std::move(reply)); },
                           "watched.html", version);
        // The caller's options come first, then --all-pages, and the address always last.
        std::vector<std::string> arguments = options;
        arguments.push_back("--all-pages");
        arguments.push_back(site_address("watched.html"));
        const ProgramOutcome outcome = harvester(arguments);
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        // Kept so a test can check the summary the update printed.
        last_err_ = outcome.err;
    }

    // A first harvest, then an update that finds 1001's summary changed, 1004 gone and 2001 new.
    void harvest_and_update()
    {
        // The first harvest is quiet; only the update's error output matters to the tests.
        harvest_version(first_version, {"-q"});
        harvest_version(second_version, {"--update"});
    }

    std::string last_err_;
};

// The separator the text format puts between an old and a new value, written as UTF-8 bytes.
const std::string arrow = "\xE2\x86\x92";

} // namespace

// Each line starts with the record's number: 1001 is record 1, 1004 is record 4, and the appended
// 2001 is record 5.
TEST_F(ChangesCommandTest, TheTextListsEachChangeOnALineOfItsOwn)
{
    harvest_and_update();
    // One appended (2001), one changed (1001), one gone (1004), and none mended.
    EXPECT_NE(last_err_.find("1 record appended, 0 mended, 1 changed, 1 gone"), std::string::npos)
        << last_err_;
    const ProgramOutcome outcome = harvester({"--changes"});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "1 Product 1001: changed summary: summary of 1001 " + arrow
                               + " summary of 1001, now cheaper\n"
                                 "5 Product 2001: appended\n"
                                 "4 Product 1004: gone\n");
    // A successful listing writes nothing to the error output.
    EXPECT_EQ(outcome.err, "");

    // Listed again, 1004 is back; the last run found only that.
    harvest_version(third_version, {"-q", "--update"});
    // --run last keeps only the third harvest's findings.
    EXPECT_EQ(harvester({"--changes", "--run", "last"}).out, "4 Product 1004: back\n");
    // A day before every run covers everything, so this output equals the listing with no range.
    EXPECT_EQ(harvester({"--changes", "--since", "2000-01-01"}).out, harvester({"--changes"}).out);
    // A day after every run lists nothing, and that is not an error.
    EXPECT_EQ(harvester({"--changes", "--since", "2999-12-31"}).out, "");
}

TEST_F(ChangesCommandTest, JsonLinesAndCsvGiveTheWholeFields)
{
    harvest_and_update();
    const ProgramOutcome json = harvester({"--changes", "--format", "jsonl"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    std::istringstream lines(json.out);
    std::vector<std::string> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(line);
    // One object per line, one for each of the three changes.
    ASSERT_EQ(objects.size(), 3u) << json.out;
    // Fields appear in a fixed order. column, old and new are null for appended and gone records.
    // run 2 is the update.
    const std::vector<std::string> starts = {
        "{\"number\":1,\"change\":\"changed\",\"column\":\"summary\",\"old\":\"summary of "
        "1001\",\"new\":\"summary of 1001, now cheaper\",\"name\":\"Product 1001\",\"address\":\""
            + site_address("descr/1001.html") + "\",\"run\":2,\"at\":\"",
        "{\"number\":5,\"change\":\"appended\",\"column\":null,\"old\":null,\"new\":null,"
        "\"name\":\"Product 2001\",\"address\":\""
            + site_address("descr/2001.html") + "\",\"run\":2,\"at\":\"",
        "{\"number\":4,\"change\":\"gone\",\"column\":null,\"old\":null,\"new\":null,"
        "\"name\":\"Product 1004\",\"address\":\""
            + site_address("descr/1004.html") + "\",\"run\":2,\"at\":\"",
    };
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(objects[i].substr(0, starts[i].size()), starts[i]);
        // The rest must be exactly as long as a UTC time of the form year-month-dayThh:mm:ssZ plus
        // the closing quote and brace. This checks the time's length but not its value.
        EXPECT_EQ(objects[i].size(),
                  starts[i].size() + std::string("2026-01-05T02:41:13Z\"}").size());
    }

    const fs::path file = log_folder_.path() / "changes.csv";
    const ProgramOutcome csv =
        harvester({"--changes", "--format", "csv", "--output", file.string()});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    EXPECT_EQ(csv.out, "");
    // Read as binary so the CSV reader sees the line ends as written.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto rows = read_csv(text);
    // A header row plus three changes.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"number", "change", "column", "old", "new", "name",
                                                 "address", "run", "at"}));
    // Only the first eight fields are compared, because the ninth is the time.
    EXPECT_EQ(std::vector<std::string>(rows[1].begin(), rows[1].begin() + 8),
              (std::vector<std::string>{"1", "changed", "summary", "summary of 1001",
                                        "summary of 1001, now cheaper", "Product 1001",
                                        site_address("descr/1001.html"), "2"}));
    // Rows follow the text listing's order, so the third data row is 1004's.
    EXPECT_EQ(rows[3][1], "gone");
}

TEST_F(ChangesCommandTest, AFolderWithoutHistoryListsNothing)
{
    // A single harvest without --update records no changes, so the listing is empty yet succeeds.
    harvest_version(first_version, {"-q"});
    const ProgramOutcome outcome = harvester({"--changes"});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}

TEST_F(ChangesCommandTest, WrongUseIsRefusedWithItsReason)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string err;
    };
    // Each wrong use exits with 2. The error output gives the reason after "harvester: " and then
    // a pointer to --help. An address, --update and --refresh all draw the same refusal.
    const std::vector<Case> cases = {
        {"--format alone", {"--format", "csv"}, "option '--format' goes with --changes"},
        {"another format",
         {"--changes", "--format", "xlsx"},
         "option '--format' needs a format: text, csv or jsonl"},
        {"no day",
         {"--changes", "--since", "yesterday"},
         "option '--since' needs a day, such as 2026-01-05"},
        {"two ranges",
         {"--changes", "--run", "last", "--since", "2026-01-05"},
         "give one of --run last, --batch last and --since DAY"},
        {"--batch with a file",
         {"--changes", "--batch", "list.txt"},
         "with --changes, --batch takes only 'last'"},
        {"with an address",
         {"--changes", site_address("watched.html")},
         "--changes lists what the updates found and harvests nothing"},
        {"with --update",
         {"--changes", "--update"},
         "--changes lists what the updates found and harvests nothing"},
        {"with --refresh",
         {"--changes", "--refresh"},
         "--changes lists what the updates found and harvests nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramOutcome outcome = harvester(c.arguments);
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_EQ(outcome.err, "harvester: " + c.err + "\nTry 'harvester --help' for more.\n");
    }
}
