// The database under trouble during a harvest: another program holding it locked past the
// store's busy time-out, a disk that fills up under it, and the harvesting process killed at
// random moments. A record is stored whole or not at all: the file stays sound, the records
// before stay as they were, and the next run numbers on from the last whole record.

#include "store/file_names.h"
#include "support/folder_faults.h"
#include "support/harvest_fixture.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
namespace fs = std::filesystem;

namespace {

// Short, so that a lock held past it ends the test quickly; far longer than an append takes.
constexpr std::chrono::milliseconds busy_timeout{200};

const std::vector<std::string> sample_categories = {"tools.html", "garden.html", "lamps.html"};

std::vector<std::int32_t> one_to(std::size_t n)
{
    std::vector<std::int32_t> numbers;
    for (std::size_t i = 1; i <= n; ++i)
        numbers.push_back(static_cast<std::int32_t>(i));
    return numbers;
}

class DatabaseFaultTest : public HarvestTest {
protected:
    fs::path database() const { return working("zevaro.mdb"); }

    void set_journal_mode(const char* mode)
    {
        TestDatabase db(database());
        ASSERT_EQ(db.value(std::string("PRAGMA journal_mode=") + mode),
                  std::optional<std::string>(mode));
    }
};

TEST_F(DatabaseFaultTest, LockHeldPastTheBusyTimeOutFailsTheAppendAndKeepsTheRecordsBefore)
{
    // Each record committed right after its row, so that the fault made at a row meets that
    // row's own commit, as the cases count.
    settings_.commits.rows = 1;
    const std::string address = site_address("tools.html");
    ASSERT_EQ(run(address), RunEnd::returned);
    const std::vector<StoredRecord> reference = records();
    ASSERT_EQ(reference.size(), 5u);

    struct Case {
        const char* what;
        const char* journal_mode;
        const char* lock; // the statement with which the other program takes its lock
        int moment;       // the input moment (row) at which it does; 0: before the run
        std::size_t kept; // records stored before the failure
        bool fetches;     // whether the run got as far as fetching
    };
    const std::vector<Case> cases = {
        {"write lock taken at the third row", "wal", "BEGIN IMMEDIATE", 3, 2, true},
        {"write lock held from before the run", "wal", "BEGIN IMMEDIATE", 0, 0, true},
        {"write lock held from before the run, rollback journal", "delete", "BEGIN IMMEDIATE", 0, 0,
         true},
        // Not even the record number can be read: the run ends before its first fetch.
        {"exclusive lock held from before the run, rollback journal", "delete", "BEGIN EXCLUSIVE",
         0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        set_journal_mode(c.journal_mode);
        std::optional<TestDatabase> other_program;
        auto take_lock = [&] {
            other_program.emplace(database());
            other_program->exec(c.lock);
        };
        if (c.moment == 0)
            take_lock();
        host_.on_input = [&](int moment) {
            if (moment == c.moment)
                take_lock();
        };
        {
            ProductStore store(ProductStore::default_database, busy_timeout);
            const RunFailure failure = run_expecting_failure(address, store);
            EXPECT_EQ(failure.message, "database is locked");
        }
        other_program.reset(); // its transaction is rolled back and the lock goes

        EXPECT_EQ(server_.targets().empty(), !c.fetches);
        // The page copy and the picture of the failing row were written before the append.
        if (c.fetches) {
            EXPECT_TRUE(fs::exists(working("html/" + std::to_string(c.kept + 1) + ".htm")));
            EXPECT_TRUE(fs::exists(working(image_path(static_cast<std::int32_t>(c.kept + 1)))));
        }
        EXPECT_EQ(integrity_of(database()), "ok");
        std::vector<StoredRecord> stored = records();
        ASSERT_EQ(stored.size(), c.kept);
        for (std::size_t i = 0; i < c.kept; ++i)
            EXPECT_EQ(stored[i], reference[i]) << "record " << i + 1;

        // Once the lock is gone the next run numbers on from the last whole record.
        host_.reset();
        ASSERT_EQ(run(address), RunEnd::returned);
        stored = records();
        EXPECT_EQ(numbers_of(stored), one_to(c.kept + 5));
        ASSERT_EQ(stored.size(), c.kept + 5);
        EXPECT_EQ(stored[c.kept].name, reference[0].name);
    }
}

TEST_F(DatabaseFaultTest, FullDiskUnderTheDatabaseFailsTheAppendAndKeepsTheRecordsBefore)
{
    // Each record committed right after its row, so that the fault made at a row meets that
    // row's own commit, as the cases count.
    settings_.commits.rows = 1;
    const std::string address = site_address("tools.html");
    ASSERT_EQ(run(address), RunEnd::returned);
    const std::vector<StoredRecord> reference = records();
    ASSERT_EQ(reference.size(), 5u);

    // A working folder of its own on a small file system; its output folders are file systems of
    // their own, so that only the database runs out of room.
    const fs::path small = folder_ / "small";
    fs::create_directory(small);
    FullDisk disk(small);
    SCOPED_TRACE("full by " + disk.how());
    make_working_folder(small, standard_schema);
    FullDisk html_room(small / "html", 1024 * 1024);
    FullDisk images_room(small / "images", 1024 * 1024);
    WorkingDirectory in_small(small);
    host_.reset();
    // Under a file size limit instead, the write-ahead log may not grow: the page copies and
    // pictures are far smaller than it.
    host_.on_input = [&](int moment) {
        if (moment == 3)
            disk.fill(fs::file_size(small / "zevaro.mdb-wal"));
    };
    {
        ProductStore store;
        const RunFailure failure = run_expecting_failure(address, store);
        disk.release();
        // SQLite's words: a write that found no room, or one that the size limit refused.
        EXPECT_TRUE(failure.message == "database or disk is full"
                    || failure.message == "disk I/O error")
            << failure.message;
    }

    EXPECT_EQ(integrity_of(small / "zevaro.mdb"), "ok");
    std::vector<StoredRecord> stored = stored_records(small / "zevaro.mdb");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], reference[0]);
    EXPECT_EQ(stored[1], reference[1]);
    EXPECT_EQ(read_file(small / "html/3.htm"), sample_file("descr/1003.html"));

    // With room again the next run numbers on from the last whole record.
    host_.reset();
    ASSERT_EQ(run(address), RunEnd::returned);
    stored = stored_records(small / "zevaro.mdb");
    EXPECT_EQ(numbers_of(stored), one_to(7));
}

// ---- The harvesting process killed at random moments ----

// What a harvest with nothing wrong gives for one product.
struct ProductOutcome {
    StoredRecord record;
    std::string page_copy;
    std::optional<std::string> picture;
};

// Runs the sample categories over and over into the working folder; the parent ends it with
// SIGKILL. It never returns, and leaves by _exit so that nothing of the parent's (the server, the
// test framework) is torn down twice.
[[noreturn]] void harvest_until_killed(const HarvestSettings& settings)
{
    RecordingHost host;
    for (int round = 0; round < 1000; ++round) {
        for (const std::string& category : sample_categories) {
            host.reset();
            host.address = site_address(category);
            try {
                ProductStore store;
                CategoryRun run(host, store, settings);
                run.run();
            } catch (...) {
                ::_exit(1);
            }
        }
    }
    ::_exit(0);
}

// Empty when every record in the working folder `folder` is whole: numbered 1, 2, … in the
// order of appending, its values those of its product, its page copy and picture complete.
// Otherwise what the first record found wrong shows.
std::string broken_record(const fs::path& folder,
                          const std::map<ByteString, ProductOutcome>& products)
{
    const std::vector<StoredRecord> stored = stored_records(folder / "zevaro.mdb");
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const StoredRecord& record = stored[i];
        const std::string which = "record " + std::to_string(i + 1) + ": ";
        if (record.number != static_cast<std::int32_t>(i + 1))
            return which + "numbered " + std::to_string(record.number);
        const auto product = products.find(record.name);
        if (product == products.end())
            return which + "a name no product has";
        StoredRecord expected = product->second.record;
        expected.number = record.number;
        if (product->second.picture)
            expected.image_file = image_path(record.number);
        if (!(record == expected))
            return which + "values differ from the product's: " + ::testing::PrintToString(record);
        const std::string copy = "html/" + std::to_string(record.number) + ".htm";
        if (!fs::exists(folder / copy) || read_file(folder / copy) != product->second.page_copy)
            return which + "page copy missing or not whole";
        if (product->second.picture
            && (!fs::exists(folder / record.image_file)
                || read_file(folder / record.image_file) != *product->second.picture))
            return which + "picture missing or not whole";
    }
    return {};
}

TEST_F(DatabaseFaultTest, HarvestKilledAtRandomMomentsLeavesOnlyWholeRecords)
{
    // What each product gives when nothing goes wrong, from a harvest in a folder of its own.
    std::map<ByteString, ProductOutcome> products;
    {
        const fs::path reference = folder_ / "reference";
        make_working_folder(reference, standard_schema);
        WorkingDirectory in_reference(reference);
        for (const std::string& category : sample_categories)
            ASSERT_EQ(run(site_address(category)), RunEnd::returned);
        for (const StoredRecord& record : stored_records(reference / "zevaro.mdb")) {
            ProductOutcome& outcome = products[record.name];
            outcome.record = record;
            outcome.page_copy =
                read_file(reference / ("html/" + std::to_string(record.number) + ".htm"));
            if (!record.image_file.empty())
                outcome.picture = read_file(reference / record.image_file);
        }
        ASSERT_EQ(products.size(), 10u);
    }

    constexpr int rounds = 30;
    std::mt19937 random(20240611); // the same moments on every run of the test
    std::uniform_int_distribution<int> delay_ms(0, 300);
    std::size_t stored = 0;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto delay = std::chrono::milliseconds(delay_ms(random));
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0)
            harvest_until_killed(settings_);
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the harvest ended by itself, exit code " << WEXITSTATUS(status);

        ASSERT_EQ(integrity_of(database()), "ok");
        ASSERT_EQ(broken_record(work_, products), "");
        const std::size_t now = records().size();
        EXPECT_GE(now, stored);
        stored = now;
    }
    // The kills fell into harvests, not only before them.
    EXPECT_GT(stored, 0u);
}

} // namespace
