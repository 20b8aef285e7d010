// --export and --verify on a shared database, through the built program: given --database, or
// HARVESTER_DATABASE alone, they read the database (and not a zevaro.mdb of the folder) and
// give what they give for the same records harvested into zevaro.mdb; --verify checks the files
// the database keeps.

#include "store/file_names.h"
#include "store/postgres/pg_schema.h"
#include "support/harvest_fixture.h"
#include "support/pg_test_database.h"
#include "support/program_run.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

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

class PgCommandsTest : public HarvestTest {
protected:
    PgCommandsTest() : HarvestTest(store_schema(), {20s, 20s})
    {
        prepare_database(db_.connection_string());
        shared_ = (folder_.path() / "shared").string();
        // A zevaro.mdb of its own, empty, which the commands on the database must not read.
        EXPECT_EQ(harvester({"--init", "-C", shared_}).exit_code, 0);
        list_ = (folder_.path() / "list.txt").string();
        write_file(list_,
                   site_address("garden.html") + "\r\n" + site_address("lamps.html") + "\r\n");
    }

    ProgramOutcome harvester(const std::vector<std::string>& arguments)
    {
        return run_program(HARVESTER_PROGRAM, arguments, log_folder_.path());
    }

    // The same run and batch into zevaro.mdb of the working folder and into the database.
    void harvest_both()
    {
        for (const std::vector<std::string>& where :
             {std::vector<std::string>{"-C", work_.string()},
              std::vector<std::string>{"-C", shared_, "--database", db_.connection_string()}}) {
            for (const std::vector<std::string>& what :
                 {std::vector<std::string>{site_address("tools.html")},
                  std::vector<std::string>{"--batch", list_}}) {
                std::vector<std::string> arguments = where;
                arguments.insert(arguments.end(), what.begin(), what.end());
                const ProgramOutcome outcome = harvester(arguments);
                ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
            }
        }
    }

    // `arguments` on the database, given as the option or, for `variable`, only in
    // HARVESTER_DATABASE.
    ProgramOutcome on_database(std::vector<std::string> arguments, bool variable)
    {
        ScopedEnvironment environment;
        arguments.insert(arguments.end(), {"-C", shared_});
        if (variable)
            environment.set("HARVESTER_DATABASE", db_.connection_string());
        else
            arguments.insert(arguments.end(), {"--database", db_.connection_string()});
        return harvester(arguments);
    }

    ProgramOutcome on_file(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"-C", work_.string()});
        return harvester(arguments);
    }

    PgTestDatabase db_;
    std::string shared_;
    std::string list_;
};

} // namespace

TEST_F(PgCommandsTest, TheExportOfTheDatabaseIsTheExportOfZevaroMdb)
{
    harvest_both();
    const std::vector<std::vector<std::string>> exports = {
        {"--export", "csv"},
        {"--export", "jsonl"},
        {"--export", "csv", "--encoding", "windows-1251"},
        {"--export", "jsonl", "--run", "last"},
        {"--export", "csv", "--batch", "last"},
    };
    for (const std::vector<std::string>& arguments : exports) {
        std::string shown;
        for (const std::string& argument : arguments)
            shown += argument + " ";
        SCOPED_TRACE(shown);
        const ProgramOutcome expected = on_file(arguments);
        ASSERT_EQ(expected.exit_code, 0) << expected.err;
        ASSERT_GT(expected.out.size(), 200u);
        for (const bool variable : {false, true}) {
            SCOPED_TRACE(variable ? "HARVESTER_DATABASE" : "--database");
            const ProgramOutcome outcome = on_database(arguments, variable);
            EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
            EXPECT_EQ(outcome.out, expected.out);
        }
    }
    // --output too, and the rows of the last run are fewer than all.
    const fs::path output = folder_.path() / "shared.csv";
    EXPECT_EQ(on_database({"--export", "csv", "--output", output.string()}, true).exit_code, 0);
    EXPECT_EQ(read_file(output), on_file({"--export", "csv"}).out);
    EXPECT_LT(on_database({"--export", "csv", "--run", "last"}, true).out.size(),
              read_file(output).size());
}

TEST_F(PgCommandsTest, VerifyChecksTheFilesTheDatabaseKeepsAgainstItsJournal)
{
    harvest_both();
    const ProgramOutcome whole = on_file({"--verify"});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "HARVESTER_DATABASE" : "--database");
        const ProgramOutcome outcome = on_database({"--verify"}, variable);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(outcome.out, whole.out);
    }
    // The same damage in the folder and in the database is found alike.
    fs::remove(work_ / image_path(3));
    const fs::path page = work_ / page_copy_path(2);
    fs::resize_file(page, fs::file_size(page) / 2);
    db_.exec("UPDATE harvester_record_files SET picture = NULL WHERE number = 3;"
             " UPDATE harvester_record_files SET page_copy = substring(page_copy FROM 1 FOR"
             " length(page_copy) / 2) WHERE number = 2");
    // A byte changed in place keeps the size: only the digest tells.
    const fs::path picture = work_ / image_path(5);
    std::string bytes = read_file(picture);
    bytes[bytes.size() / 2] ^= 1;
    write_file(picture, bytes);
    db_.exec("UPDATE harvester_record_files SET picture = set_byte(picture, length(picture) / 2,"
             " get_byte(picture, length(picture) / 2) # 1) WHERE number = 5");
    const ProgramOutcome damaged = on_file({"--verify"});
    ASSERT_EQ(damaged.exit_code, 4) << damaged.err;
    ASSERT_NE(damaged.out.find("3\timages/00000003.jpg\tmissing\n"), std::string::npos)
        << damaged.out;
    ASSERT_NE(damaged.out.find("5\timages/00000005.jpg\tanother digest\n"), std::string::npos)
        << damaged.out;
    for (const bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "HARVESTER_DATABASE" : "--database");
        const ProgramOutcome outcome = on_database({"--verify"}, variable);
        EXPECT_EQ(outcome.exit_code, 4) << outcome.err;
        // The same findings; the command that mends them names its own folder and database.
        const auto findings = [](const std::string& out) {
            return out.substr(0, out.find("harvester --update"));
        };
        EXPECT_EQ(findings(outcome.out), findings(damaged.out));
        EXPECT_NE(outcome.out.find("harvester --update -C "), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find(" http://www.zevaro.com/tools.html\n"), std::string::npos)
            << outcome.out;
        EXPECT_EQ(outcome.out.find("--database URL") != std::string::npos, !variable)
            << outcome.out;
    }
}

TEST_F(PgCommandsTest, TheLastRunOfAnUpdateThatOnlyMendedGivesTheRecordsItMended)
{
    // tools.html stored in both stores with one picture cut, then updated: the update mends it.
    Reply cut_picture;
    cut_picture.body = sample_file("jpg_zoom/1002.jpg");
    cut_picture.close_after = 100;
    serve_fault("jpg_zoom/1002.jpg", cut_picture, 2);
    for (const char* mode : {"--retries", "--update"}) {
        for (const std::vector<std::string>& where :
             {std::vector<std::string>{"-C", work_.string()},
              std::vector<std::string>{"-C", shared_, "--database", db_.connection_string()}}) {
            std::vector<std::string> arguments = where;
            if (std::string(mode) == "--retries")
                arguments.insert(arguments.end(), {"--retries", "0"});
            else
                arguments.push_back(mode);
            arguments.push_back(site_address("tools.html"));
            const ProgramOutcome outcome = harvester(arguments);
            ASSERT_EQ(outcome.exit_code, std::string(mode) == "--retries" ? 3 : 0) << outcome.err;
        }
    }
    const ProgramOutcome from_file = on_file({"--export", "csv", "--run", "last"});
    ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
    const ProgramOutcome from_database = on_database({"--export", "csv", "--run", "last"}, false);
    ASSERT_EQ(from_database.exit_code, 0) << from_database.err;
    EXPECT_EQ(from_database.out, from_file.out);
    // The update's run mended one record: one object of JSON Lines, record 2's.
    const ProgramOutcome objects = on_database({"--export", "jsonl", "--run", "last"}, false);
    ASSERT_EQ(objects.exit_code, 0) << objects.err;
    EXPECT_EQ(std::count(objects.out.begin(), objects.out.end(), '\n'), 1) << objects.out;
    EXPECT_EQ(objects.out.rfind("{\"Number\":2,", 0), 0u) << objects.out;
}
