// harvester --export through the built program: the table of a real harvest of the sample
// catalogue read back with a CSV reader, to standard output and to a file, limited by the run
// journal, and taken while another harvest runs in the folder.

#include "support/csv_reader.h"
#include "support/harvest_fixture.h"
#include "support/program_run.h"
#include "support/temp_folder.h"
#include "support/test_database.h"
#include "text/cp1251.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> columns = {"Number",    "Category", "Maker",   "Name",
                                          "ImageFile", "Summary",  "PageText"};

class ExportCommandTest : public HarvestTest {
protected:
    ExportCommandTest() : HarvestTest(store_schema(), {20s, 20s}) {}

    ProgramOutcome harvester(const std::vector<std::string>& arguments)
    {
        return run_program(HARVESTER_PROGRAM, arguments, folder_.path());
    }

    // The fields each stored record goes out with in Windows-1251, after the header.
    std::vector<std::vector<std::string>> expected_rows() const
    {
        std::vector<std::vector<std::string>> rows = {columns};
        for (const StoredRecord& r : records())
            rows.push_back({std::to_string(r.number), r.category, r.maker, r.name, r.image_file,
                            r.summary, r.page_text.value_or("")});
        return rows;
    }

    // The Name of each CSV row after the header.
    static std::vector<std::string> names_in(const std::string& csv)
    {
        std::vector<std::string> names;
        const auto rows = read_csv(csv);
        for (std::size_t i = 1; i < rows.size(); ++i)
            names.push_back(utf8_to_cp1251(rows[i].at(3)));
        return names;
    }

    std::vector<std::string> names_stored(std::size_t first, std::size_t end) const
    {
        std::vector<std::string> names;
        const std::vector<StoredRecord> stored = records();
        for (std::size_t i = first; i < end && i < stored.size(); ++i)
            names.push_back(stored[i].name);
        return names;
    }
};

} // namespace

TEST_F(ExportCommandTest, TheHarvestedTableReadsBackColumnForColumn)
{
    ASSERT_EQ(run(site_address("tools.html")), RunEnd::returned);
    ASSERT_EQ(run(site_address("garden.html")), RunEnd::returned);
    ASSERT_GE(records().size(), 5u);
    const std::vector<std::vector<std::string>> expected = expected_rows();

    // UTF-8 on standard output, from another folder with -C.
    const fs::path elsewhere = folder_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    const WorkingDirectory cwd(elsewhere);
    const ProgramOutcome utf8 = harvester({"--export", "csv", "-C", work_.string()});
    EXPECT_EQ(utf8.exit_code, 0) << utf8.err;
    EXPECT_EQ(utf8.err, "");
    std::vector<std::vector<std::string>> read = read_csv(utf8.out);
    for (auto& row : read)
        for (std::string& field : row)
            field = utf8_to_cp1251(field);
    EXPECT_EQ(read, expected);

    // Windows-1251 into a file in the working folder: the site's bytes themselves.
    const ProgramOutcome cp1251 = harvester(
        {"-C", work_.string(), "--export=csv", "--encoding=windows-1251", "--output", "out.csv"});
    EXPECT_EQ(cp1251.exit_code, 0) << cp1251.err;
    EXPECT_EQ(cp1251.out, "");
    EXPECT_EQ(read_csv(read_file(working("out.csv"))), expected);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // UTF-8 after a byte-order mark, for spreadsheets, the name in capitals: the same bytes.
    const ProgramOutcome marked =
        harvester({"--export", "csv", "-C", work_.string(), "--encoding", "UTF-8-BOM"});
    EXPECT_EQ(marked.exit_code, 0) << marked.err;
    EXPECT_EQ(marked.out, "\xEF\xBB\xBF" + utf8.out);

    // JSON Lines: one line per record.
    const ProgramOutcome jsonl = harvester({"--export", "jsonl", "-C", work_.string()});
    EXPECT_EQ(jsonl.exit_code, 0) << jsonl.err;
    EXPECT_EQ(static_cast<std::size_t>(std::count(jsonl.out.begin(), jsonl.out.end(), '\n')),
              records().size());
    EXPECT_EQ(jsonl.out.substr(0, 12), "{\"Number\":1,");
}

TEST_F(ExportCommandTest, TheLastRunAndTheLastBatchComeFromTheJournal)
{
    write_file(working("list.txt"), site_address("tools.html") + "\n" + site_address("lamps.html"));
    const ProgramOutcome batch = harvester({"-q", "-C", work_.string(), "--batch", "list.txt"});
    ASSERT_EQ(batch.exit_code, 0) << batch.err;
    const std::size_t batch_records = records().size();
    const ProgramOutcome lone =
        harvester({"-q", "-C", work_.string(), site_address("garden.html")});
    ASSERT_EQ(lone.exit_code, 0) << lone.err;
    const std::size_t all_records = records().size();
    ASSERT_GT(all_records, batch_records);

    struct Case {
        const char* what;
        std::vector<std::string> limit;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"every record", {}, names_stored(0, all_records)},
        {"the last run", {"--run", "last"}, names_stored(batch_records, all_records)},
        {"the last batch", {"--batch=last"}, names_stored(0, batch_records)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = {"--export", "csv", "-C", work_.string()};
        arguments.insert(arguments.end(), c.limit.begin(), c.limit.end());
        const ProgramOutcome outcome = harvester(arguments);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(names_in(outcome.out), c.names);
    }
}

TEST_F(ExportCommandTest, AFailedExportLeavesAnEarlierFileAsItWas)
{
    write_file(working("out.csv"), "earlier");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no run in the journal",
         {"--export", "csv", "--run", "last", "--output", "out.csv"},
         "harvester: The journal of zevaro.mdb holds no run that stored a record\n"},
        {"an output folder that is not there",
         {"--export", "csv", "--output", "missing/out.csv"},
         "harvester: Cannot write \"missing/out.csv\". No such file or directory\n"},
        {"no database",
         {"--export", "csv", "-C", "html", "--output", "../out.csv"},
         "harvester: unable to open database file\nharvester: the database "
             + working("html/zevaro.mdb").string()
             + " could not be opened: the folder has no such file; harvester --init prepares "
               "it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramOutcome outcome = harvester(c.arguments);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(read_file(working("out.csv")), "earlier");
        // No partial file stays beside it.
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(work_))
            files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"html", "images", "out.csv", "zevaro.mdb"}));
    }
}

TEST_F(ExportCommandTest, UsageErrorsOfTheExport)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no format", {"--export"}, "option '--export' needs a format: csv or jsonl"},
        {"another format", {"--export", "xlsx"}, "option '--export' needs a format: csv or jsonl"},
        {"another encoding",
         {"--export", "csv", "--encoding", "koi8-r"},
         "option '--encoding' needs utf-8, utf-8-bom or windows-1251"},
        {"--encoding alone",
         {"--encoding", "utf-8"},
         "option '--encoding' goes with --export or --changes"},
        {"--output alone",
         {"--output", "out.csv"},
         "option '--output' goes with --export or --changes"},
        {"--run alone", {"--run", "last"}, "option '--run' goes with --export or --changes"},
        {"--run first", {"--export", "csv", "--run", "first"}, "option '--run' takes only 'last'"},
        {"--batch with a file",
         {"--export", "csv", "--batch", "list.txt"},
         "with --export, --batch takes only 'last'"},
        {"both limits",
         {"--export", "csv", "--batch", "last", "--run", "last"},
         "give either --run last or --batch last, not both"},
        {"with an address",
         {"--export", "csv", site_address("tools.html")},
         "--export writes the table out and harvests nothing"},
        {"with --init",
         {"--export", "csv", "--init"},
         "--export writes the table out and harvests nothing"},
        {"with --resume",
         {"--export", "csv", "--resume"},
         "--export writes the table out and harvests nothing"},
        {"with --update",
         {"--export", "csv", "--update"},
         "--export writes the table out and harvests nothing"},
        {"with --all-pages",
         {"--export", "csv", "--all-pages"},
         "--export writes the table out and harvests nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramOutcome outcome = harvester(c.arguments);
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_EQ(outcome.err, "harvester: " + c.err + "\nTry 'harvester --help' for more.\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(server_.targets().empty());
    }
}

TEST_F(ExportCommandTest, AnExportWhileAHarvestRunsGivesWhatIsCommittedAndLetsItGoOn)
{
    // The second product page comes late: the harvest holds the folder with one record stored.
    Reply late;
    late.body = sample_file("descr/1002.html");
    late.stall = 1500ms;
    serve("descr/1002.html", late);
    // The harvest's output goes to files of its own: the export's would take their names.
    TempFolder harvest_output;
    RunningProgram harvest(HARVESTER_PROGRAM, {"-C", work_.string(), site_address("tools.html")},
                           harvest_output.path());
    ASSERT_TRUE(harvest.wait_for_err("1\t", 20s)) << harvest.err();

    const ProgramOutcome during = harvester({"--export", "csv"});

    EXPECT_EQ(during.exit_code, 0) << during.err;
    const auto rows = read_csv(during.out);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].at(0), "1");
    const ProgramOutcome harvested = harvest.wait();
    EXPECT_EQ(harvested.exit_code, 0) << harvested.err;
    EXPECT_EQ(read_csv(harvester({"--export", "csv"}).out).size(), records().size() + 1);
}
