// --verify on the command line: the built program run as a child process checks the page copies
// and pictures of the records in the run journal against the sizes and digests noted there.

#include "store/file_names.h"
#include "store/folder_lock.h"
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
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

    // The page copies and pictures alone.
    std::map<std::string, std::string> record_files() const
    {
        return record_files_of(folder_bytes());
    }
    static std::map<std::string, std::string> record_files_of(
        std::map<std::string, std::string> files)
    {
        std::erase_if(files, [](const auto& file) {
            return !file.first.starts_with("html/") && !file.first.starts_with("images/");
        });
        return files;
    }

    // What --verify's summary says mends what it found: "; --update mends them" and the
    // command of the categories, with this folder.
    std::string mending(const std::string& remark = "") const
    {
        return "; --update mends them" + remark + ":\nharvester --update -C " + work_.string() + " "
               + site_address("tools.html") + "\n";
    }

    // Runs the command of the last line of `out`, whose words need no quotes here.
    ProgramOutcome run_last_line(const std::string& out)
    {
        std::string line = out.substr(0, out.size() - 1);
        line = line.substr(line.rfind('\n') + 1);
        std::istringstream words(line);
        std::vector<std::string> arguments;
        for (std::string word; words >> word;)
            arguments.push_back(word);
        EXPECT_EQ(arguments.at(0), "harvester");
        arguments.erase(arguments.begin());
        return harvester(arguments);
    }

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
    const std::string another_digest = ", a file of another digest once it is removed";
    struct Case {
        const char* what;
        std::string file;
        std::function<void(const fs::path&)> damage;
        std::string line;
        // What the summary adds to what --update mends.
        std::string remark;
    };
    const std::vector<Case> cases = {
        {"a cut page copy", page_copy_of(2), cut_to_half,
         "2\thtml/2.htm\t" + std::to_string(page_2.size() / 2) + " bytes, journal "
             + std::to_string(page_2.size()) + "\n",
         ""},
        {"a missing picture", picture_of(3), [](const fs::path& file) { fs::remove(file); },
         "3\timages/00000003.jpg\tmissing\n", ""},
        {"a changed byte in a picture", picture_of(4), change_one_byte,
         "4\timages/00000004.jpg\tanother digest\n", another_digest},
        {"a changed byte in a page copy", page_copy_of(5), change_one_byte,
         "5\thtml/5.htm\tanother digest\n", another_digest},
    };
    std::string all_lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage(working(c.file));
        const std::map<std::string, std::string> damaged = folder_bytes();
        const ProgramOutcome found = verify();
        EXPECT_EQ(found.exit_code, 4) << found.err;
        EXPECT_EQ(found.out, c.line + "5 records checked, 1 file not whole" + mending(c.remark));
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
    EXPECT_EQ(found.out,
              all_lines + "5 records checked, 4 files not whole" + mending(another_digest));

    // The command it names mends them, the files of another digest once they are gone.
    fs::remove(working(picture_of(4)));
    fs::remove(working(page_copy_of(5)));
    const ProgramOutcome mended = run_last_line(found.out);
    EXPECT_EQ(mended.exit_code, 0) << mended.err;
    const ProgramOutcome whole_again = verify();
    EXPECT_EQ(whole_again.exit_code, 0) << whole_again.out;
    EXPECT_TRUE(record_files() == record_files_of(untouched)) << "the mended files differ";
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

    // A journal that noted the files before it noted the faults of their fetches: a file not as
    // its entry says is damaged.
    database.exec("ALTER TABLE harvester_run_records DROP COLUMN page_fault;"
                  "ALTER TABLE harvester_run_records DROP COLUMN picture_fault;");
    fs::remove(working(picture_of(2)));
    const ProgramOutcome found = verify();
    EXPECT_EQ(found.exit_code, 4) << found.err;
    EXPECT_EQ(found.out, "2\timages/00000002.jpg\tmissing\n3 records checked, 1 file not whole; "
                         "--update mends them:\nharvester --update -C "
                             + work_.string() + " " + site_address("garden.html") + "\n");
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

TEST_F(VerifyTest, AFolderWithoutADatabaseFailsWithItsPathAndTheHintThatInitMakesIt)
{
    fs::remove(working("zevaro.mdb"));
    const ProgramOutcome outcome = verify();
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "harvester: unable to open database file\nharvester: the database "
                               + working("zevaro.mdb").string()
                               + " could not be opened: the folder has no such file; harvester"
                                 " --init prepares it\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(fs::exists(working("zevaro.mdb")));
}

TEST_F(VerifyTest, ANumberStoredAgainIsCheckedByItsLatestEntry)
{
    // Records 1 to 5, then the table emptied by hand and another category stored as 1 to 3: their
    // files are now those of the second run, and the entries of the first no longer fit them.
    ASSERT_EQ(harvester({"-C", work_.string(), site_address("tools.html")}).exit_code, 0);
    const std::string first_page_1 = read_file(working(page_copy_of(1)));
    TestDatabase(working("zevaro.mdb")).exec("DELETE FROM zevaro_com_base");
    ASSERT_EQ(harvester({"-C", work_.string(), site_address("garden.html")}).exit_code, 0);
    ASSERT_EQ(records().size(), 3u);
    ASSERT_NE(read_file(working(page_copy_of(1))), first_page_1);
    ASSERT_EQ(TestDatabase(working("zevaro.mdb"))
                  .value("SELECT count(*) FROM harvester_run_records WHERE number <= 3"),
              "6");

    const ProgramOutcome checked = verify();
    EXPECT_EQ(checked.exit_code, 0) << checked.out;
    EXPECT_EQ(checked.out, "5 records checked, every page copy and picture whole\n");
}

namespace {

// The first bytes of a rollback journal that SQLite must play back: its header, written once
// the journal is synced and the file itself is about to be changed.
const std::string hot_journal_magic = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";

// A commit in rollback-journal mode cut off half way, as a kill or a power cut leaves it: a
// child process changes the file itself (a cache of a page or so spills the changed pages into
// it before the commit) and is killed before it commits. Had it committed, the table would be
// empty and every note off.
void cut_off_commit(const fs::path& database)
{
    const std::string before = read_file(database);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            TestDatabase db(database);
            db.exec("PRAGMA cache_size = 1; BEGIN IMMEDIATE; DELETE FROM zevaro_com_base;"
                    " UPDATE harvester_run_records SET page_size = 1, page_sha256 = '';"
                    " CREATE TABLE filler (bytes BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION"
                    " ALL SELECT i + 1 FROM n WHERE i < 500) INSERT INTO filler SELECT"
                    " randomblob(4000) FROM n;");
            ::kill(::getpid(), SIGKILL);
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const fs::path journal = database.string() + "-journal";
    ASSERT_TRUE(fs::exists(journal));
    ASSERT_EQ(read_file(journal).substr(0, hot_journal_magic.size()), hot_journal_magic);
    ASSERT_NE(read_file(database), before) << "the commit never reached the file";
}

} // namespace

TEST_F(VerifyTest, ChecksTheFolderThatAKillOrAPowerCutLeft)
{
    struct Case {
        const char* what;
        // Leaves the folder as the kill or cut did; gives the file SQLite left beside the
        // database.
        std::function<std::string()> leave;
    };
    const std::vector<Case> cases = {
        {"a commit cut off in rollback-journal mode",
         [this] {
             EXPECT_EQ(harvester({"-C", work_.string(), site_address("tools.html")}).exit_code, 0);
             cut_off_commit(working("zevaro.mdb"));
             return std::string("zevaro.mdb-journal");
         }},
        {"a harvest killed in write-ahead-log mode",
         [this] {
             // The pages come slowly, so that the kill finds records committed and the run
             // going on.
             for (const std::string page : {"2001", "2002", "2003"}) {
                 Reply reply;
                 reply.body = sample_file("descr/" + page + ".html");
                 reply.stall = 1500ms;
                 serve("descr/" + page + ".html", reply);
             }
             RunningProgram program(HARVESTER_PROGRAM,
                                    {"-C", work_.string(), site_address("garden.html")},
                                    folder_.path());
             EXPECT_TRUE(program.wait_for_err("\t", 20s));
             // The kill comes once a commit went to the log, the run still going on.
             const fs::path log = working("zevaro.mdb-wal");
             const auto until = std::chrono::steady_clock::now() + 20s;
             std::error_code error;
             while (std::chrono::steady_clock::now() < until
                    && !(fs::exists(log, error) && fs::file_size(log, error) > 0))
                 std::this_thread::sleep_for(10ms);
             program.send(SIGKILL);
             program.wait();
             return std::string("zevaro.mdb-wal");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const std::string left = c.leave();
        ASSERT_TRUE(fs::exists(working(left)));

        const ProgramOutcome checked = verify();
        EXPECT_EQ(checked.exit_code, 0) << checked.err;
        EXPECT_EQ(checked.err, "");
        // What was committed is there, and nothing of what was not.
        const std::size_t stored = records().size();
        EXPECT_GE(stored, 1u);
        // A kill soon after the first commit leaves one record.
        EXPECT_EQ(checked.out, std::to_string(stored) + (stored == 1 ? " record" : " records")
                                   + " checked, every page copy and picture whole\n");
        EXPECT_FALSE(fs::exists(working("zevaro.mdb-journal")));
        EXPECT_EQ(integrity_of(working("zevaro.mdb")), "ok");
        EXPECT_EQ(TestDatabase(working("zevaro.mdb"))
                      .value("SELECT count(*) FROM sqlite_schema WHERE name = 'filler'"),
                  "0");
    }
}

TEST_F(VerifyTest, ACutOffCommitInAFolderWhereAHarvestGoesOnWaitsForIt)
{
    ASSERT_EQ(harvester({"-C", work_.string(), site_address("tools.html")}).exit_code, 0);
    cut_off_commit(working("zevaro.mdb"));
    {
        const std::shared_ptr<FolderLock> harvest = FolderLock::take(work_.string());
        ASSERT_TRUE(harvest);
        const std::map<std::string, std::string> left = folder_bytes();
        const ProgramOutcome busy = verify();
        EXPECT_EQ(busy.exit_code, 1);
        EXPECT_EQ(busy.err, "harvester: \u0412 \u044d\u0442\u043e\u0439 \u043f\u0430\u043f"
                            "\u043a\u0435 \u0443\u0436\u0435 \u0438\u0434\u0451\u0442 "
                            "\u0437\u0430\u043b\u0438\u0432\u043a\u0430.\nharvester: "
                            "zevaro.mdb holds a commit that a kill or a power cut broke off, "
                            "which --verify rolls back once the harvest has ended\n");
        EXPECT_EQ(busy.out, "");
        EXPECT_TRUE(folder_bytes() == left) << "--verify changed the folder of a harvest";
    }
    const ProgramOutcome checked = verify();
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
    EXPECT_EQ(checked.out, "5 records checked, every page copy and picture whole\n");
    EXPECT_EQ(records().size(), 5u);
}

TEST_F(VerifyTest, AMendCutShortIsToldApartFromDamageWithTheCommandThatFinishesIt)
{
    // Record 3's picture breaks off: its entry notes it incomplete.
    Reply cut_picture;
    cut_picture.body = sample_file("jpg/1003.jpg");
    cut_picture.close_after = 100;
    serve_fault("jpg/1003.jpg", cut_picture, 1);
    const std::vector<std::string> harvest = {"-C", work_.string(), "--retries", "0",
                                              site_address("tools.html")};
    ASSERT_EQ(harvester(harvest).exit_code, 3);
    ASSERT_EQ(fs::file_size(working(picture_of(3))), 100u);
    const std::string before_mend = read_file(working("zevaro.mdb"));

    // An update mends it, and the commit that rewrites its entry is lost: the file as it was
    // before, beside the picture the mend put in place.
    std::vector<std::string> update = harvest;
    update.insert(update.begin(), "--update");
    ASSERT_EQ(harvester(update).exit_code, 0);
    const std::string whole_picture = read_file(working(picture_of(3)));
    ASSERT_EQ(whole_picture, sample_file("jpg/1003.jpg"));
    write_file(working("zevaro.mdb"), before_mend);

    struct Case {
        const char* what;
        std::function<void()> damage;
        int exit_code;
        std::string out;
    };
    const std::string mend_line = "3\timages/00000003.jpg\tmend cut short: "
                                  + std::to_string(whole_picture.size()) + " bytes, journal 100\n";
    const std::string page_1 = read_file(working(page_copy_of(1)));
    const std::vector<Case> cases = {
        {"the mend cut short alone", [] {}, 3,
         mend_line + "5 records checked, the mend of 1 record cut short" + mending()},
        // A record whose entry noted it whole is damaged when its files differ, as always.
        {"and a whole record's page copy cut", [&] { cut_to_half(working(page_copy_of(1))); }, 4,
         "1\thtml/1.htm\t" + std::to_string(page_1.size() / 2) + " bytes, journal "
             + std::to_string(page_1.size()) + "\n" + mend_line
             + "5 records checked, 1 file not whole, the mend of 1 record cut short" + mending()},
    };
    std::string out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        const ProgramOutcome found = verify();
        EXPECT_EQ(found.exit_code, c.exit_code) << found.err;
        EXPECT_EQ(found.out, c.out);
        out = found.out;
    }

    // The command it names finishes the mend and mends the cut page copy.
    const ProgramOutcome finished = run_last_line(out);
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    const ProgramOutcome whole = verify();
    EXPECT_EQ(whole.exit_code, 0) << whole.out;
    EXPECT_EQ(whole.out, "5 records checked, every page copy and picture whole\n");
    EXPECT_EQ(read_file(working(picture_of(3))), whole_picture);
    EXPECT_EQ(read_file(working(page_copy_of(1))), page_1);
}
