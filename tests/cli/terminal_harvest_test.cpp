// The program on the command line, without a window: the built program run as a child process
// with no display in its environment, against the sample catalogue behind a loopback proxy, in
// a working folder with a real zevaro.mdb.

#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/program_run.h"
#include "support/temp_folder.h"
#include "support/test_database.h"
#include "text/cp1251.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The line the program prints on stdout for each category it finishes. Cases build their expected
// stdout by repeating it once per category.
const std::string category_done = "Категория залита\n";

class TerminalHarvestTest : public HarvestTest {
protected:
    // Each test gets a fixture built on the store schema, whose database file later runs write to
    // and records() and harvested() read back.
    TerminalHarvestTest() : HarvestTest(store_schema(), {20s, 20s}) {}

    // Runs the built program as a child process started in the test's folder, and returns its exit
    // code, stdout and stderr.
    ProgramOutcome harvester(const std::vector<std::string>& arguments)
    {
        return run_program(HARVESTER_PROGRAM, arguments, folder_.path());
    }

    Harvested harvested() const { return harvested_in(work_); }

    // The same categories harvested in this process by the runs the window makes.
    Harvested harvested_by_runs(const std::vector<std::string>& addresses)
    {
        // The reset before the runs makes them start from an empty store. The reset after clears
        // their records again, so the program run that follows is compared against the same empty
        // start.
        reset();
        for (const std::string& address : addresses)
            EXPECT_EQ(run(address), RunEnd::returned) << address;
        Harvested result = harvested();
        reset();
        return result;
    }
};

} // namespace

// The command-line program is checked against in-process runs: single addresses, several
// addresses, a batch file, and a batch over 4 connections must each store what the same addresses
// store when run one by one. A batch also prints a total line on stdout and a batch summary on
// stderr.
TEST_F(TerminalHarvestTest, AddressesAndBatchesStoreWhatTheWindowsRunsStore)
{
    const std::vector<std::string> all = {site_address("tools.html"), site_address("garden.html"),
                                          site_address("lamps.html")};
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> addresses;
        std::string out;
    };
    // The list mixes CR LF and LF line ends and has no final newline, so the batch reader must
    // accept all three forms.
    write_file(folder_.path() / "list.txt", all[0] + "\r\n" + all[1] + "\n" + all[2]);
    const std::vector<Case> cases = {
        {"one address", {all[0]}, {all[0]}, category_done},
        {"several addresses", {all[0], all[2]}, {all[0], all[2]}, category_done + category_done},
        {"a batch",
         {"--batch", (folder_.path() / "list.txt").string()},
         all,
         category_done + category_done + category_done + "Залито 3 категорий\n"},
        {"a batch over 4 connections",
         {"--connections", "4", "--batch", (folder_.path() / "list.txt").string()},
         all,
         category_done + category_done + category_done + "Залито 3 категорий\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected store is rebuilt for each case from exactly that case's addresses.
        const Harvested expected = harvested_by_runs(c.addresses);
        // A non-empty expectation keeps the comparison below from passing merely because both
        // sides are empty.
        ASSERT_FALSE(expected.records.empty());

        const ProgramOutcome outcome = harvester(c.arguments);

        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
        const bool batch =
            std::find(c.arguments.begin(), c.arguments.end(), "--batch") != c.arguments.end();
        // Only the cases that pass --batch print a batch summary.
        EXPECT_EQ(outcome.err.find("batch summary: ") != std::string::npos, batch) << outcome.err;
        EXPECT_TRUE(harvested() == expected);
        // The records are compared again on their own so that a mismatch prints the differing
        // values.
        EXPECT_EQ(harvested().records, expected.records);
        // No write-ahead log file is left beside the database once the program has ended.
        EXPECT_FALSE(fs::exists(working("zevaro.mdb-wal")));
    }
}

// The garden category's first listing page holds 3 records and all its pages hold 6. A bound of 3
// pages does not cut the category short. A bound of 2 stores 5 records, ends with exit code 3, and
// explains the cut on stderr.
TEST_F(TerminalHarvestTest, AllPagesReadsEveryListingPageUpToTheBound)
{
    const std::string garden = site_address("garden.html");
    const ProgramOutcome first_page = harvester({"-q", garden});
    EXPECT_EQ(first_page.exit_code, 0);
    // This run without --all-pages is the baseline against which the cases below differ.
    EXPECT_EQ(records().size(), 3u);

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exit_code;
        std::size_t records;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"every page", {"-q", "--all-pages", garden}, 0, 6, ""},
        {"a bound the category does not reach",
         {"-q", "--all-pages", "--max-pages=3", garden},
         0,
         6,
         ""},
        {"a bound that cuts it short",
         {"-q", "--all-pages", "--max-pages", "2", garden},
         3,
         5,
         "harvester: the category links on past 2 listing pages (--max-pages); its later pages "
         "were not read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty store, so the record count is that run's alone.
        reset();
        const ProgramOutcome outcome = harvester(c.arguments);
        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
        // The category counts as finished on stdout even when the page bound cuts it short.
        EXPECT_EQ(outcome.out, category_done);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(records().size(), c.records);
    }
}

TEST_F(TerminalHarvestTest, AnUpdateAppendsOnlyWhatIsNew)
{
    const std::string garden = site_address("garden.html");
    // The same update runs twice, and both times the store holds 6 records, so the second round
    // appends nothing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const ProgramOutcome outcome = harvester({"-q", "--all-pages", "--update", garden});
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(outcome.out, category_done);
        EXPECT_EQ(records().size(), 6u);
    }
    // Without -q the program prints its run summary, which shows all 6 records skipped as stored
    // before and nothing appended.
    const ProgramOutcome summary = harvester({"--update", "--all-pages", garden});
    EXPECT_NE(summary.err.find("run summary: 0 records appended, 0 mended, 6 skipped as stored "
                               "before, 0 incomplete, 3 listing pages read"),
              std::string::npos)
        << summary.err;
}

TEST_F(TerminalHarvestTest, ProgressOnAPipeIsOneLinePerStoredRecord)
{
    // Without -q and with stderr on a pipe, each stored record is reported as one tab-separated
    // line of number, category and name.
    const ProgramOutcome outcome = harvester({site_address("garden.html")});

    EXPECT_EQ(outcome.exit_code, 0);
    // The record lines, then the run's summary, whose time varies.
    const std::string lines = "1\tСадовый инвентарь\tСекатор садовый\n"
                              "2\tСадовый инвентарь\tГрабли веерные\n"
                              "3\tСадовый инвентарь\tОпрыскиватель 5 л\n";
    const std::string summary = "run summary: 3 records appended, 0 mended, 0 skipped as stored "
                                "before, 0 incomplete, 2 listing pages read, ";
    // Only the fixed start of the summary is compared, because the summary ends with a time that
    // varies.
    EXPECT_EQ(outcome.err.substr(0, lines.size() + summary.size()), lines + summary);
    // The three record lines plus the summary make four newlines, so nothing else is printed on
    // stderr.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 4);
    // The store is emptied so the quiet run stores the same 3 records again.
    reset();
    const ProgramOutcome quiet = harvester({"-q", site_address("garden.html")});
    EXPECT_EQ(quiet.exit_code, 0);
    // With -q stderr stays empty, while stdout still reports the finished category.
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, category_done);
}

TEST_F(TerminalHarvestTest, AFailureEndsWithItsMessageAndKeepsTheRecordsBefore)
{
    // The second page copy cannot be made: a folder stands in its place.
    fs::create_directory(working("html/2.htm"));

    const ProgramOutcome outcome =
        harvester({site_address("tools.html"), site_address("lamps.html")});

    // Exit code 1 marks the failure.
    EXPECT_EQ(outcome.exit_code, 1);
    // The message, then what is unfinished and how it continues.
    const std::string message = "harvester: Cannot create file \"" + working("html/2.htm").string()
                                + "\". Is a directory\nharvester: unfinished: the addresses given, "
                                  "at "
                                + site_address("tools.html") + "\n";
    // The failure message names the path that could not be created, and stderr then says which of
    // the addresses given was unfinished.
    EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;
    // The continue command ends with -C and the canonical working folder, so it can be run from
    // anywhere.
    EXPECT_TRUE(outcome.err.ends_with(" -C " + fs::canonical(work_).string() + "\n"))
        << outcome.err;
    EXPECT_EQ(outcome.out, "");
    // Only the record stored before the failing second one is kept, and it is stored with the
    // Windows-1251 name.
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].name, utf8_to_cp1251("Молоток столярный 500 г"));
}

TEST_F(TerminalHarvestTest, AFailureNamesTheFetchOrTheFileBehindItOnASecondLine)
{
    // Supplies a host whose connections are refused, for the unreachable-page case.
    const RefusingPort refusing;
    const DirectToLoopback direct;
    // A folder with no database in it, for the case where opening the database fails.
    const fs::path bare = folder_.path() / "bare";
    fs::create_directory(bare);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string message;
        std::string detail;
        std::string unfinished; // the run that began; empty for none
    };
    // The canonical path is what the continue commands name after -C.
    const std::string folder = fs::canonical(work_).string();
    // The 404 case names the HTTP status and the refused case names the connection error. The
    // unreachable case passes --retries 0, so it fails on its first attempt, and its continue
    // command keeps that option. The bare folder's case has no unfinished line, because the
    // failure comes before any run begins.
    const std::vector<Case> cases = {
        {"a category page the site does not have",
         {"-C", work_.string(), site_address("nothing.html")},
         "List index out of bounds (0)",
         "the category page " + site_address("nothing.html") + " could not be fetched: HTTP 404",
         site_address("nothing.html") + "\nharvester: to continue it: harvester --resume "
             + site_address("nothing.html") + " -C " + folder},
        {"a category page that cannot be reached",
         {"-C", work_.string(), "--retries", "0", "http://" + refusing.host() + "/x.html"},
         "List index out of bounds (0)",
         "the category page http://" + refusing.host()
             + "/x.html could not be fetched: connection refused",
         "http://" + refusing.host() + "/x.html\nharvester: to continue it: harvester --resume "
             + "--retries 0 http://" + refusing.host() + "/x.html -C " + folder},
        {"a folder without its database",
         {"-C", bare.string(), site_address("tools.html")},
         "unable to open database file",
         "the database " + (bare / "zevaro.mdb").string()
             + " could not be opened: the folder has no such file; harvester --init prepares it",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramOutcome outcome = harvester(c.arguments);
        // Every failure here ends with exit code 1.
        EXPECT_EQ(outcome.exit_code, 1);
        // After the run's summary, when the run began, and then what it left unfinished.
        EXPECT_TRUE(outcome.err.ends_with(
            "harvester: " + c.message + "\nharvester: " + c.detail + "\n"
            + (c.unfinished.empty() ? ""
                                    : "harvester: unfinished: the run of " + c.unfinished + "\n")))
            << outcome.err;
    }
    // The log says the same (a folder without its database has it too, of its own).
    const std::string log = read_file(working("harvester.log"));
    // The log joins the message and its detail with "; " after "failure: ". Since the cases share
    // the working folder's log, this checks the entry of the refused connection.
    EXPECT_NE(log.find("failure: List index out of bounds (0); the category page http://"
                       + refusing.host() + "/x.html could not be fetched: connection refused"),
              std::string::npos)
        << log;
}

// Usage errors end with exit code 2. A missing list file and the window without a display end with
// 1, since they fail on running rather than on parsing. In every case nothing is printed on
// stdout, nothing is stored, and no request reaches the server.
TEST_F(TerminalHarvestTest, UsageErrorsAndAMissingListFile)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exit_code;
        std::string err_start;
    };
    const std::vector<Case> cases = {
        {"an empty address",
         {site_address("tools.html"), ""},
         2,
         "harvester: Поле для ввода адреса пустое!\n"},
        {"an unknown option",
         {"--fast", site_address("tools.html")},
         2,
         "harvester: unknown option '--fast'\n"},
        {"--batch without its file", {"--batch"}, 2, "harvester: option '--batch' needs a file\n"},
        {"-C without its folder",
         {site_address("tools.html"), "-C"},
         2,
         "harvester: option '-C' needs a folder\n"},
        {"addresses and a batch",
         {"--batch", "list.txt", site_address("tools.html")},
         2,
         "harvester: give either addresses or --batch FILE, not both\n"},
        {"--connections outside 1 to 16",
         {"--connections", "17", site_address("tools.html")},
         2,
         "harvester: option '--connections' needs a count from 1 to 16\n"},
        {"--connections 0",
         {"--connections=0", site_address("tools.html")},
         2,
         "harvester: option '--connections' needs a count from 1 to 16\n"},
        {"--max-pages 0",
         {"--all-pages", "--max-pages", "0", site_address("tools.html")},
         2,
         "harvester: option '--max-pages' needs a count of 1 or more\n"},
        {"a list file that is not there",
         {"--batch", "missing.txt"},
         1,
         "harvester: Cannot open file \"" + working("missing.txt").string()
             + "\". No such file or directory\n"},
        {"--resume without an address or a batch", {"--resume"}, 2, "harvester: --resume "},
        {"--max-size of nothing",
         {"--max-size", "0", site_address("tools.html")},
         2,
         "harvester: option '--max-size' needs a size"},
        {"--max-size of an unknown unit",
         {"--max-size=10T", site_address("tools.html")},
         2,
         "harvester: option '--max-size' needs a size"},
        {"--max-time without seconds",
         {"--max-time", "soon", site_address("tools.html")},
         2,
         "harvester: option '--max-time' needs seconds"},
        {"the window without a display",
         {},
         1,
         "harvester: no display to open the window on; harvest from the command line: "
         "harvester --help\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramOutcome outcome = harvester(c.arguments);
        EXPECT_EQ(outcome.exit_code, c.exit_code);
        // Only the start of stderr is compared, since some messages go on past it.
        EXPECT_EQ(outcome.err.substr(0, c.err_start.size()), c.err_start);
        EXPECT_EQ(outcome.out, "");
        // Nothing was harvested.
        EXPECT_TRUE(records().empty());
        // No request reaching the server shows that each error stops the program before any fetch.
        EXPECT_TRUE(server_.targets().empty());
    }
}

// One SIGINT or SIGTERM while the second record's page is delayed lets that record finish: two
// records are stored, exit code 0, and the page copy 2.htm exists but 3.htm does not. Two SIGINTs
// end the program with exit code 130 and nothing committed.
TEST_F(TerminalHarvestTest, AStopSignalEndsRightAfterTheNextRecordAndASecondOneAtOnce)
{
    // The second product page comes late, so that the signals arrive while it is fetched.
    Reply late;
    // The delayed reply carries the real page, so once the stall is over the record is complete.
    late.body = sample_file("descr/1002.html");
    late.stall = 1500ms;
    // Serving the delayed page for the second product opens a 1.5-second window in which the
    // signals arrive.
    serve("descr/1002.html", late);
    struct Case {
        int signal;
        int signals;
        int exit_code;
        std::size_t stored;
    };
    // A second signal ends the program before the rows written are committed: record 1 waits for
    // its group's sync, and a resume harvests it again.
    for (const Case c : {Case{SIGINT, 1, 0, 2}, Case{SIGTERM, 1, 0, 2}, Case{SIGINT, 2, 130, 0}}) {
        SCOPED_TRACE(std::to_string(c.signals) + " of signal " + std::to_string(c.signal));
        // Each case starts from an empty store.
        reset();
        RunningProgram program(HARVESTER_PROGRAM, {site_address("tools.html")}, folder_.path());
        // The second row's page is on its way: record 1 is written, and committed with it.
        ASSERT_TRUE(server_.wait_for_target(site_address("descr/1002.html"), 20s));
        for (int i = 0; i < c.signals; ++i) {
            program.send(c.signal);
            // Pending signals of one kind count once: the next goes after the first was seen.
            ASSERT_TRUE(program.wait_for_err("stopping after the next record", 20s));
        }

        const ProgramOutcome outcome = program.wait();

        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
        EXPECT_EQ(records().size(), c.stored);
        EXPECT_EQ(outcome.out, "");
        // The page-copy files are checked only for the runs that ended normally after a single
        // signal.
        if (c.exit_code == 0) {
            EXPECT_TRUE(fs::exists(working("html/2.htm")));
            EXPECT_FALSE(fs::exists(working("html/3.htm")));
        }
    }
}

// Init creates the folder, the database file, and the html and images folders, reporting each one
// on stdout. On a folder that already has all of them it reports nothing to make and leaves the
// database bytes and the harvested store as they were. When a part is missing, it makes only that
// part.
TEST_F(TerminalHarvestTest, InitPreparesAFolderAndChangesNothingThatIsThere)
{
    const fs::path fresh = folder_.path() / "fresh";
    const ProgramOutcome made = harvester({"--init", "-C", fresh.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.out, "Made " + fresh.string() + "\nMade " + (fresh / "zevaro.mdb").string()
                            + "\nMade " + (fresh / "html").string() + "\nMade "
                            + (fresh / "images").string() + "\n");
    EXPECT_TRUE(fs::is_directory(fresh / "html"));
    EXPECT_TRUE(fs::is_directory(fresh / "images"));
    // The table of the built-in schema, with its 16 KB pages.
    EXPECT_EQ(TestDatabase(fresh / "zevaro.mdb").value("PRAGMA page_size"), "16384");
    EXPECT_EQ(TestDatabase(fresh / "zevaro.mdb").value("SELECT sql FROM sqlite_master"),
              TestDatabase(working("zevaro.mdb")).value("SELECT sql FROM sqlite_master"));

    // A prepared folder, with a record and files of a harvest, stays byte for byte.
    ASSERT_EQ(run(site_address("garden.html")), RunEnd::returned);
    const Harvested before = harvested();
    const std::string database = read_file(working("zevaro.mdb"));
    // The --folder= spelling is used here in place of -C.
    const ProgramOutcome again = harvester({"--init", "--folder=" + work_.string()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out,
              "Nothing to make: " + work_.string() + " holds zevaro.mdb, html/ and images/\n");
    // The database file is compared byte for byte with its contents from before init.
    EXPECT_TRUE(read_file(working("zevaro.mdb")) == database);
    EXPECT_TRUE(harvested() == before);

    // In the current folder; a file where the database should be is left alone.
    fs::remove_all(working("images"));
    // Init with no folder option prepares the folder the program is started in.
    const ProgramOutcome partly = harvester({"--init"});
    EXPECT_EQ(partly.out, "Made " + working("images").string() + "\n");
    // The database file, already present, is left unchanged.
    EXPECT_TRUE(read_file(working("zevaro.mdb")) == database);
}

TEST_F(TerminalHarvestTest, TheFolderOptionNamesTheWorkingFolder)
{
    const fs::path elsewhere = folder_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    // The test process stands in another folder while the program runs, so a run that ignored -C
    // would leave its files here.
    const WorkingDirectory cwd(elsewhere);

    const ProgramOutcome outcome = harvester({"-C", work_.string(), site_address("garden.html")});

    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(records().size(), 3u);
    // The folder stays empty, so nothing was written outside the one named by -C.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // A folder name that does not exist ends with exit code 1 before any harvest.
    const ProgramOutcome missing = harvester({"-C", "nowhere", site_address("garden.html")});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err,
              "harvester: Cannot enter folder \"nowhere\". No such file or directory\n");
}

// A product page answers 503. When it fails once, the retry mends it: 2 requests and exit code 0.
// When it fails on every attempt, --retries 2 makes 3 requests and ends with exit code 3 and an
// incomplete notice in both stderr and the log. With --retries 0 only 1 request is made, with the
// same exit code 3.
TEST_F(TerminalHarvestTest, AFetchThatStaysIncompleteEndsWithExitCode3AndIsLogged)
{
    Reply unavailable;
    unavailable.status = 503;
    unavailable.body = "busy";
    struct Case {
        const char* what;
        std::size_t faults;
        int exit_code;
        std::size_t requests;
    };
    for (const Case c : {Case{"mended by the retry", 1, 0, 2}, Case{"on every attempt", 1000, 3, 3},
                         Case{"--retries 0", 1000, 3, 1}}) {
        SCOPED_TRACE(c.what);
        reset();
        // The log is removed so that each case reads only its own entries.
        fs::remove(working("harvester.log"));
        // The fault count sets how many requests for the page get the 503 reply.
        serve_fault("descr/1002.html", unavailable, c.faults);
        // Only the case that expects 1 request runs with 0 retries; the others allow 2 retries,
        // for 3 attempts at most.
        const std::string retries = c.requests == 1 ? "0" : "2";
        const ProgramOutcome outcome = harvester({"-C", work_.string(), "--retries", retries,
                                                  "--retry-wait=0.05", site_address("tools.html")});
        // A count of 0 turns the fault off again before the next case runs.
        serve_fault("descr/1002.html", unavailable, 0);

        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
        const std::vector<std::string> targets = server_.targets();
        EXPECT_EQ(std::count(targets.begin(), targets.end(), site_address("descr/1002.html")),
                  c.requests);
        const std::string log = read_file(working("harvester.log"));
        // Every case logs the 503, even the one the retry mends.
        EXPECT_NE(log.find(site_address("descr/1002.html") + ": HTTP 503"), std::string::npos)
            << log;
        // Even a run with an incomplete fetch is logged as a normal end.
        EXPECT_NE(log.find("run ended (normal end)"), std::string::npos) << log;
        const bool incomplete = c.exit_code == 3;
        EXPECT_EQ(outcome.err.find("1 fetch stayed incomplete") != std::string::npos, incomplete)
            << outcome.err;
        EXPECT_EQ(log.find("incomplete after the last attempt") != std::string::npos, incomplete)
            << log;
    }
}

namespace {

// The command that stderr names after "to continue it: ", split into its words; empty when
// there is none.
std::vector<std::string> continue_words(const std::string& err)
{
    // The marker includes the program name's prefix, so only the continue line matches.
    const std::string marker = "harvester: to continue it: ";
    const std::size_t start = err.find(marker);
    if (start == std::string::npos)
        return {};
    const std::size_t begin = start + marker.size();
    // When the command is the last line and has no newline after it, find returns npos and substr
    // keeps the rest of stderr.
    const std::string command = err.substr(begin, err.find('\n', begin) - begin);
    std::vector<std::string> words;
    std::size_t from = 0;
    // Using <= takes the piece after the last space, so the last word is included. For example,
    // "harvester --resume a -C /f" splits into harvester, --resume, a, -C and /f. A command that
    // ends in a space would yield an empty last word.
    while (from <= command.size()) {
        // When no space is left, find gives npos, and clamping it to the size ends the last word
        // at the command's end.
        const std::size_t space = std::min(command.find(' ', from), command.size());
        words.push_back(command.substr(from, space - from));
        from = space + 1;
    }
    return words;
}

} // namespace

// After a stop or a failure stderr and the log say what is unfinished and give the exact command
// that continues it, which then ends what an uninterrupted harvest does.
TEST_F(TerminalHarvestTest, AStopOrAFailureNamesWhatIsUnfinishedAndTheCommandThatContinuesIt)
{
    const std::string tools = site_address("tools.html");
    const std::string garden = site_address("garden.html");
    const std::string lamps = site_address("lamps.html");
    const fs::path list = folder_.path() / "list.txt";
    // The list is shared by the batch cases, and the addresses in it are the ones those cases
    // expect to be harvested.
    write_file(list, tools + "\n" + garden + "\n" + lamps + "\n");
    const std::string folder = fs::canonical(work_).string();
    enum class Cut { stop, failure };
    struct Case {
        const char* what;
        Cut cut;
        std::vector<std::string> arguments;
        // The addresses the in-process runs harvest to build the expected store.
        std::vector<std::string> addresses; // what the whole harvest runs
        std::string unfinished;
        std::string command; // after "harvester --resume "
    };
    // Stops come from SIGINT while the garden's second product page is delayed. Failures come from
    // a folder standing in place of html/7.htm. The continue command repeats each case's own
    // options in their order and ends with -C and the canonical folder, even when the case gave no
    // -C.
    const std::vector<Case> cases = {
        {"a stop in a batch",
         Cut::stop,
         {"--connections", "4", "--batch", list.string()},
         {tools, garden, lamps},
         "the batch " + list.string() + ", at " + garden,
         "--connections 4 --batch " + list.string() + " -C " + folder},
        {"a stop in the run of one address",
         Cut::stop,
         {"-C", work_.string(), garden},
         {garden},
         "the run of " + garden,
         garden + " -C " + folder},
        {"a failure in a batch",
         Cut::failure,
         {"--update", "--batch", list.string()},
         {tools, garden, lamps},
         "the batch " + list.string() + ", at " + garden,
         "--update --batch " + list.string() + " -C " + folder},
        {"a failure of one of the addresses given",
         Cut::failure,
         {"-q", "--retries", "0", tools, garden},
         {tools, garden},
         "the addresses given, at " + garden,
         "-q --retries 0 " + tools + " " + garden + " -C " + folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Harvested expected = harvested_by_runs(c.addresses);
        // The log is removed so that the search below sees only this case's entries.
        fs::remove(working("harvester.log"));
        ProgramOutcome outcome;
        if (c.cut == Cut::stop) {
            // The stop comes while the second product page of the garden is on its way.
            Reply late;
            late.body = sample_file("descr/2002.html");
            late.stall = 1500ms;
            // A count of 1 delays only the first request for the page, so the continuing run gets
            // it at once.
            serve_fault("descr/2002.html", late, 1);
            RunningProgram program(HARVESTER_PROGRAM, c.arguments, folder_.path());
            // The signal is sent only once the delayed request has reached the server.
            ASSERT_TRUE(server_.wait_for_target(site_address("descr/2002.html"), 20s));
            program.send(SIGINT);
            outcome = program.wait();
            // A stop by one signal still ends with exit code 0.
            EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        } else {
            // The page copy of the garden's second product, after the five of the tools, cannot
            // be made: a folder stands in its place.
            fs::create_directory(working("html/7.htm"));
            outcome = harvester(c.arguments);
            EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
        }
        const std::string told = "harvester: unfinished: " + c.unfinished
                                 + "\nharvester: to continue it: harvester --resume " + c.command
                                 + "\n";
        // The unfinished line and the continue command are the last two lines of stderr.
        EXPECT_TRUE(outcome.err.ends_with(told)) << outcome.err;
        // The log holds the same two facts on one line, joined by "; ".
        EXPECT_NE(read_file(working("harvester.log"))
                      .find("unfinished: " + c.unfinished + "; to continue it: harvester --resume "
                            + c.command + "\n"),
                  std::string::npos);
        // A store that differs from the expected one proves the cut left the harvest unfinished.
        EXPECT_NE(harvested(), expected);

        // The command, run from elsewhere once the fault is gone, ends the harvest.
        if (fs::is_directory(working("html/7.htm")))
            fs::remove(working("html/7.htm"));
        std::vector<std::string> words = continue_words(outcome.err);
        // Requiring at least two words ensures there is something left to run once the program
        // name is dropped.
        ASSERT_GE(words.size(), 2u);
        // The program name is dropped, because run_program is given only the arguments.
        words.erase(words.begin());
        // Running from the test's folder shows that the command finds the working folder through
        // its own -C.
        const WorkingDirectory elsewhere(folder_.path());
        const ProgramOutcome continued = harvester(words);
        EXPECT_EQ(continued.exit_code, 0) << continued.err;
        // A continuing run that ends cleanly names no further command.
        EXPECT_EQ(continue_words(continued.err), std::vector<std::string>());
        // The continued harvest ends with the same store that the uninterrupted runs make.
        EXPECT_EQ(harvested(), expected);
        // The reset empties the store before the next case.
        reset();
    }
}
