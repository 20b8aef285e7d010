// --verify on the command line: the built program run as a child process checks the page copies
// and pictures of the records in the run journal against the sizes and digests noted there.

#include "store/file_names.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/program_run.h"
#include "support/temp_folder.h"
#include "support/test_database.h"
#include "text/sha256.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class VerifyTest : public HarvestTest {
protected:
    VerifyTest() : HarvestTest(store_schema(), {20s, 20s}) {}

    ProgramOutcome harvester(const std::vector<std::string>& arguments)
    {
        return run_program(HARVESTER_PROGRAM, arguments, folder_.path());
    }

    ProgramOutcome verify() { return harvester({"--verify", "-C", work_.string()}); }

    // Every file of the working folder with its bytes, the database's included.
    std::map<std::string, std::string> folder_bytes() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(work_))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), work_).string()] = read_file(entry.path());
        return files;
    }
};

std::string page_copy_of(std::int32_t number)
{
    return page_copy_path(number);
}

std::string picture_of(std::int32_t number)
{
    return image_path(number);
}

void cut_to_half(const fs::path& file)
{
    fs::resize_file(file, fs::file_size(file) / 2);
}

void change_one_byte(const fs::path& file)
{
    std::string bytes = read_file(file);
    bytes[bytes.size() / 2] ^= 0x20;
    write_file(file, bytes);
}

} // namespace

TEST_F(VerifyTest, ListsEachPageCopyOrPictureThatIsNotAsStoredAndChangesNothing)
{
    ASSERT_EQ(harvester({"-C", work_.string(), site_address("tools.html")}).exit_code, 0);
    ASSERT_EQ(records().size(), 5u);
    for (std::int32_t number = 1; number <= 5; ++number) {
        ASSERT_TRUE(fs::exists(working(page_copy_of(number))));
        ASSERT_TRUE(fs::exists(working(picture_of(number))));
    }

    const ProgramOutcome whole = verify();
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(whole.out, "5 records checked, every page copy and picture whole\n");
    EXPECT_EQ(whole.err, "");

    const std::map<std::string, std::string> untouched = folder_bytes();
    const std::string page_2 = untouched.at(page_copy_of(2));
    struct Case {
        const char* what;
        std::string file;
        std::function<void(const fs::path&)> damage;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a cut page copy", page_copy_of(2), cut_to_half,
         "2\thtml/2.htm\t" + std::to_string(page_2.size() / 2) + " bytes, journal "
             + std::to_string(page_2.size()) + "\n"},
        {"a missing picture", picture_of(3), [](const fs::path& file) { fs::remove(file); },
         "3\timages/00000003.jpg\tmissing\n"},
        {"a changed byte in a picture", picture_of(4), change_one_byte,
         "4\timages/00000004.jpg\tanother digest\n"},
        {"a changed byte in a page copy", page_copy_of(5), change_one_byte,
         "5\thtml/5.htm\tanother digest\n"},
    };
    std::string all_lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage(working(c.file));
        const std::map<std::string, std::string> damaged = folder_bytes();
        const ProgramOutcome found = verify();
        EXPECT_EQ(found.exit_code, 4) << found.err;
        EXPECT_EQ(found.out, c.line + "5 records checked, 1 file not whole\n");
        EXPECT_TRUE(folder_bytes() == damaged) << "--verify changed the folder";
        all_lines += c.line;
        write_file(working(c.file), untouched.at(c.file));
    }
    ASSERT_TRUE(folder_bytes() == untouched);

    // All at once: each in the order of the records, page copy before picture.
    for (const Case& c : cases)
        c.damage(working(c.file));
    const ProgramOutcome found = verify();
    EXPECT_EQ(found.exit_code, 4);
    EXPECT_EQ(found.out, all_lines + "5 records checked, 4 files not whole\n");
}

TEST_F(VerifyTest, AJournalOfAnEarlierVersionGainsTheNotesAndKeepsItsEntries)
{
    // The journal tables as an earlier version made them, with one run and one record entry.
    TestDatabase(working("zevaro.mdb"))
        .exec("CREATE TABLE harvester_batches (id INTEGER PRIMARY KEY, list_path BLOB NOT NULL,"
              " list_sha256 TEXT NOT NULL, started TEXT NOT NULL, state TEXT NOT NULL,"
              " next_line INTEGER NOT NULL DEFAULT 0);"
              "CREATE TABLE harvester_runs (id INTEGER PRIMARY KEY, address BLOB NOT NULL,"
              " batch INTEGER REFERENCES harvester_batches (id), line INTEGER, list_path BLOB,"
              " list_sha256 TEXT, started TEXT NOT NULL, state TEXT NOT NULL);"
              "CREATE TABLE harvester_run_records (run INTEGER NOT NULL REFERENCES"
              " harvester_runs (id), number INTEGER NOT NULL, product_address BLOB, name BLOB,"
              " summary BLOB);"
              "INSERT INTO harvester_runs VALUES (1, 'http://elsewhere/', NULL, NULL, NULL,"
              " NULL, '2026-01-01T00:00:00Z', 'ended');"
              "INSERT INTO harvester_run_records VALUES (1, 77, 'http://elsewhere/77', NULL,"
              " NULL);");
    const ProgramOutcome nothing = verify();
    EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
    EXPECT_EQ(nothing.out, "0 records checked, every page copy and picture whole\n");

    ASSERT_EQ(harvester({"-C", work_.string(), site_address("garden.html")}).exit_code, 0);
    TestDatabase database(working("zevaro.mdb"));
    const std::vector<Row> entries =
        database.rows("SELECT run, number, product_address, page_size IS NULL, picture_size IS NULL"
                      " FROM harvester_run_records ORDER BY rowid");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], (Row{"1", "77", "http://elsewhere/77", "1", "1"}));
    for (std::size_t i = 1; i < entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(entries[i][1], std::to_string(i));
        EXPECT_EQ(entries[i][3], "0");
    }
    EXPECT_EQ(database.value("SELECT page_sha256 FROM harvester_run_records WHERE number = 1"),
              sha256_hex(read_file(working(page_copy_of(1)))));

    // The entry of before has no notes to check its files by: it is passed over.
    const ProgramOutcome checked = verify();
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_EQ(checked.out, "3 records checked, every page copy and picture whole\n");
}

TEST_F(VerifyTest, AResumeMendsTheStoredRecordsWhoseFilesWereDamaged)
{
    // A stop after the first records of a category, then damage to the files of stored ones.
    // The pages come slowly, so that the first records are committed (a second after the first
    // was written) before the category's end.
    for (const std::string page : {"1001", "1002", "1003", "1004", "1005", "1006", "1007"}) {
        Reply reply;
        reply.body = sample_file("descr/" + page + ".html");
        reply.stall = 600ms;
        serve("descr/" + page + ".html", reply);
    }
    {
        RunningProgram program(HARVESTER_PROGRAM,
                               {"-C", work_.string(), site_address("tools.html")}, folder_.path());
        ASSERT_TRUE(program.wait_for_err("\t", 20s));
        program.send(SIGTERM);
        const ProgramOutcome stopped = program.wait();
        ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
    }
    const std::size_t stored = records().size();
    ASSERT_GE(stored, 1u);
    ASSERT_LT(stored, 5u);
    const Value page_1_size = TestDatabase(working("zevaro.mdb"))
                                  .value("SELECT page_size FROM harvester_run_records"
                                         " WHERE number = 1");
    ASSERT_TRUE(page_1_size);
    cut_to_half(working(page_copy_of(1)));
    fs::remove(working(picture_of(1)));

    const ProgramOutcome resumed =
        harvester({"-C", work_.string(), "--resume", site_address("tools.html")});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    ASSERT_EQ(records().size(), 5u);

    // Record 1's files are not as its entry noted them: the resume fetches it again in place,
    // and every file is whole again.
    const ProgramOutcome found = verify();
    EXPECT_EQ(found.exit_code, 0) << found.out;
    EXPECT_EQ(found.out, "5 records checked, every page copy and picture whole\n");
    EXPECT_EQ(std::to_string(fs::file_size(working(page_copy_of(1)))), *page_1_size);
}

TEST_F(VerifyTest, AFolderWithoutADatabaseFails)
{
    fs::remove(working("zevaro.mdb"));
    const ProgramOutcome outcome = verify();
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "harvester: unable to open database file\n");
    EXPECT_FALSE(fs::exists(working("zevaro.mdb")));
}
