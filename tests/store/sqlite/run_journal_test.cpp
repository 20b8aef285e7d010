/*
 * These tests cover RunJournal on top of a ProductStore over a SQLite database. They check how
 * runs and batches record their mode, state and UTC start and end times, how a journal in an older
 * table layout is read and gets its missing columns, and where a rewritten record's journal entry
 * ends up. Each test gets a fresh database with the standard product table. The fixture opens one
 * store and builds the journal on it. Records go in through the store with a JournalRow, which
 * ties a record number to a run, and the journal then finds them by address, by list path and by
 * run id.
 */
#include "store/sqlite/run_journal.h"

#include "store/sqlite/journal_reading.h"
#include "store/sqlite/product_store.h"
#include "support/temp_folder.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// The address that the runs of these tests are keyed by; last_run_of and stored_records_of look
// runs up by it.
const ByteString address = "http://www.zevaro.com/tools.html";
// A list file: its path and a 64-character hash text, the length of a hex SHA-256 digest.
const ListFile list{"/srv/categories.txt", std::string(64, 'a')};

// Sets only the number and a name derived from it; for example, 5 gives a record named "r5", and
// every other field stays empty.
ProductRecord record(std::int32_t number)
{
    ProductRecord r;
    r.number = number;
    r.name = "r" + std::to_string(number);
    return r;
}

class RunJournalTest : public ::testing::Test {
protected:
    // The table is made in the constructor body, after the members are built. This works because
    // constructing a ProductStore opens nothing.
    RunJournalTest() { TestDatabase(database()).exec(standard_schema); }

    std::filesystem::path database() const { return folder.path() / "zevaro.mdb"; }

    // Stores record `number` with its entry, of the row `product`, for `run`.
    void store_in(std::int64_t run, std::int32_t number, const ByteString& product)
    {
        // RowIdentity::of takes the product address first; the remaining fields of the entry stay
        // empty.
        const JournalRow entry{run, number, RowIdentity::of(product, "", ""), {}, {}, {}, {}};
        // Passing the entry makes the store write the journal row together with the record.
        store.append_record(record(number), &entry);
    }

    // Returns the record numbers in the order the journal lists them, so comparisons check both
    // membership and order.
    std::vector<std::int32_t> numbers(const std::vector<JournalRecord>& records)
    {
        std::vector<std::int32_t> found;
        for (const JournalRecord& stored : records)
            found.push_back(stored.number);
        return found;
    }

    // The declaration order is needed: folder is built before store, which takes its path, and
    // store is built before journal, which is given the store.
    TempFolder folder;
    ProductStore store{database().string()};
    RunJournal journal{store};
};

// A time as the journal notes it.
bool is_utc_time(const std::string& text)
{
    // The text must be exactly four-digit year, month, day, 'T', hours, minutes, seconds and 'Z'.
    // An empty text fails, which is how the tests tell that no end was noted.
    return std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

} // namespace

TEST_F(RunJournalTest, RunsAndBatchesKeepTheirModeAndWhenTheyEnded)
{
    struct Case {
        const char* row;
        RunMode mode;
        RunState state;
        bool ended; // an end is noted
    };
    const std::vector<Case> cases = {
        {"a harvest running", RunMode::harvest, RunState::running, false},
        {"an update ended", RunMode::update, RunState::ended, true},
        {"a harvest stopped", RunMode::harvest, RunState::stopped, true},
        {"an update failed", RunMode::update, RunState::failed, true},
    };
    // Each case begins a new batch and a new run, so last_run_of and last_batch_of find the ones
    // begun in this pass, not those of earlier passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const std::int64_t batch = journal.begin_batch(list, c.mode);
        const BatchLine line{batch, 0, list};
        const std::int64_t run = journal.begin_run(address, &line, c.mode);
        journal.set_run_state(run, c.state);
        journal.set_batch_state(batch, c.state);

        const std::optional<JournalRun> found = journal.last_run_of(address);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, run);
        EXPECT_EQ(found->mode, c.mode);
        EXPECT_TRUE(is_utc_time(found->started)) << found->started;
        EXPECT_EQ(is_utc_time(found->ended), c.ended) << found->ended;
        EXPECT_EQ(journal.run_of_batch_line(batch, 0)->mode, c.mode);
        const std::optional<JournalBatch> last = journal.last_batch_of(list.path);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->mode, c.mode);
        EXPECT_TRUE(is_utc_time(last->started)) << last->started;
        EXPECT_EQ(is_utc_time(last->ended), c.ended) << last->ended;

        // Continued, it runs again without an end, and may go on as an update.
        journal.set_run_state(run, RunState::running);
        journal.set_run_mode(run, RunMode::update);
        journal.set_batch_state(batch, RunState::running);
        journal.set_batch_mode(batch, RunMode::update);
        EXPECT_EQ(journal.last_run_of(address)->ended, "");
        EXPECT_EQ(journal.last_run_of(address)->mode, RunMode::update);
        EXPECT_EQ(journal.last_batch_of(list.path)->ended, "");
        EXPECT_EQ(journal.last_batch_of(list.path)->mode, RunMode::update);
    }
    // Every run was switched to update before its pass ended, so a single distinct mode is left.
    EXPECT_EQ(TestDatabase(database()).rows("SELECT DISTINCT mode FROM harvester_runs ORDER BY 1"),
              (std::vector<Row>{{"update"}}));
}

// The older tables have no mode and no ended columns. Reading them must give harvest as the mode
// and an empty end, and leave behind tables that now have both columns.
TEST_F(RunJournalTest, AJournalOfAnEarlierVersionIsReadAndGetsTheColumnsItLacks)
{
    // The tables as the first version with a journal made them, with a run that ended.
    TestDatabase(database())
        .exec("CREATE TABLE harvester_batches (id INTEGER PRIMARY KEY, list_path BLOB NOT NULL, "
              "list_sha256 TEXT NOT NULL, started TEXT NOT NULL, state TEXT NOT NULL, "
              "next_line INTEGER NOT NULL DEFAULT 0);"
              "CREATE TABLE harvester_runs (id INTEGER PRIMARY KEY, address BLOB NOT NULL, batch "
              "INTEGER, line INTEGER, list_path BLOB, list_sha256 TEXT, started TEXT NOT NULL, "
              "state TEXT NOT NULL);"
              "CREATE TABLE harvester_run_records (run INTEGER NOT NULL, number INTEGER NOT NULL, "
              "product_address BLOB, name BLOB, summary BLOB);"
              "INSERT INTO harvester_batches VALUES (1, CAST('/srv/categories.txt' AS BLOB), '"
              + list.sha256
              + "', '2025-03-01T02:30:00Z', 'ended', 2);"
                "INSERT INTO harvester_runs VALUES (7, CAST('"
              + address
              + "' AS BLOB), 1, 1, NULL, NULL, '2025-03-01T02:31:00Z', 'ended');"
                "INSERT INTO harvester_run_records VALUES (7, 1, CAST('p1' AS BLOB), NULL, NULL);");

    const std::optional<JournalRun> run = journal.last_run_of(address);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->id, 7);
    EXPECT_EQ(run->state, RunState::ended);
    EXPECT_EQ(run->mode, RunMode::harvest);
    EXPECT_EQ(run->started, "2025-03-01T02:31:00Z");
    // The state says ended, but the old run has no end time, so ended reads as empty.
    EXPECT_EQ(run->ended, "");
    const std::optional<JournalBatch> batch = journal.last_batch_of(list.path);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->mode, RunMode::harvest);
    EXPECT_EQ(batch->next_line, 2);
    ASSERT_EQ(journal.stored_records(7).size(), 1u);
    EXPECT_EQ(journal.stored_records(7)[0].row.product_address, "p1");

    TestDatabase look(database());
    for (const char* table : {"harvester_runs", "harvester_batches"})
        EXPECT_EQ(look.value(std::string("SELECT count(*) FROM pragma_table_info('") + table
                             + "') WHERE name IN ('mode', 'ended')"),
                  "2")
            << table;
    // The added columns stay NULL for the old run, so adding them writes no values into existing
    // rows.
    EXPECT_EQ(look.rows("SELECT run, number, mode, ended FROM harvester_run_records JOIN "
                        "harvester_runs ON run = id"),
              (std::vector<Row>{{"7", "1", {}, {}}}));
}

// The first run stores records 1 to 3, with product p twice. Another run, under a different
// address, stores record 4. The update run then mends record 1.
TEST_F(RunJournalTest, AMendedEntryIsTheLatestAndKeepsItsPlaceAmongTheRecordsStoredBefore)
{
    const std::int64_t first = journal.begin_run(address, nullptr, RunMode::harvest);
    // The product listed twice has two records.
    store_in(first, 1, "p");
    store_in(first, 2, "q");
    store_in(first, 3, "p");
    journal.set_run_state(first, RunState::ended);
    const std::int64_t update = journal.begin_run(address, nullptr, RunMode::update);
    const std::int64_t other =
        journal.begin_run("http://www.zevaro.com/other.html", nullptr, RunMode::harvest);
    store_in(other, 4, "x");

    // The update mends record 1, twice over.
    for (int time = 0; time < 2; ++time) {
        // Record 1 stays first for the address on both passes; on the second pass its entry
        // already belongs to the update run.
        const JournalRecord stored = journal.stored_records_of(address).at(0);
        ASSERT_EQ(stored.number, 1);
        const JournalRow mended{update, 1, RowIdentity::of("p", "", ""), {}, {}, {}, {}};
        // The entry as read from the journal is replaced with one of the update run, so record 1
        // leaves the first run's list.
        store.rewrite_record(record(1), stored.entry, mended);

        EXPECT_EQ(numbers(journal.stored_records_of(address)),
                  (std::vector<std::int32_t>{1, 2, 3}));
        EXPECT_EQ(numbers(journal.stored_records(first)), (std::vector<std::int32_t>{2, 3}));
        EXPECT_EQ(numbers(journal.stored_records(update)), (std::vector<std::int32_t>{1}));
        // The last run that stored is the update, because its mend of record 1 came after the
        // other run stored record 4.
        EXPECT_EQ(numbers_stored_in(store.connection(), JournalScope::last_run),
                  (std::vector<std::int32_t>{1}));
    }
    // Three entries for the address plus one for the other run. Mending twice replaced the entry
    // and added no row.
    EXPECT_EQ(TestDatabase(database()).value("SELECT count(*) FROM harvester_run_records"), "4");
}
