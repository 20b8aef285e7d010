/*
 * Tests the PostgreSQL run journal: runs and batches are begun, looked up by address, batch line
 * or list path, and given states and modes, and records' journal entries are written through a
 * PgAppend so that they commit or vanish with their record. Each test gets a fresh PgTestDatabase.
 * A PgStore hands out numbers and appends, and a PgRunJournal on its own connection reads and
 * writes runs. Most tests call prepare() first to make the tables as --init does, while the first
 * tests use a database without them. Entries are compared as JournalRecord through an operator==
 * that leaves out the server-chosen entry id.
 */
#include "store/postgres/pg_run_journal.h"
#include "store/postgres/pg_journal_entries.h"
#include "store/postgres/pg_schema.h"
#include "store/postgres/pg_store.h"
#include "support/failure_message.h"
#include "support/pg_test_database.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// Two run addresses, because runs are looked up by address; tests that need separate histories use
// both.
const ByteString address = "http://www.zevaro.com/tools.html";
const ByteString other_address = "http://www.zevaro.com/chairs.html";
// A list file: its path and a 64-character sha256 text. begin_batch keeps both, and last_batch_of
// finds batches by the path alone.
const ListFile list{"/home/team/categories.txt", std::string(64, 'a')};

// Lowercase hex without separators, the same form as PostgreSQL's encode(..., 'hex'), so stored
// bytea can be compared with the bytes that were sent.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes)
        text += std::string{digits[byte >> 4], digits[byte & 15]};
    return text;
}

// Every byte from 00 to FF: each of Windows-1251's, its unassigned 98 among them.
ByteString every_byte()
{
    ByteString bytes;
    // An int counter, because an unsigned char counter would wrap after 0xFF and never fail the
    // test byte <= 0xFF.
    for (int byte = 0; byte <= 0xFF; ++byte)
        bytes += static_cast<char>(byte);
    return bytes;
}

// The name and summary are the same for every such row, so rows built this way differ only by
// their product address.
RowIdentity by_address(const ByteString& product_address)
{
    return RowIdentity::of(product_address, "Name", "Summary");
}

// The entry of a record of `run` from `row`, with no notes of files and no faults.
JournalRow entry_of(std::int64_t run, const RowIdentity& row)
{
    JournalRow entry;
    entry.run = run;
    entry.row = row;
    return entry;
}

// What the journal gives back for record `number` stored from `row`, whole; its entry's id and
// the sizes noted are not compared.
JournalRecord record_of(const RowIdentity& row, std::int32_t number)
{
    JournalRecord record;
    record.row = row;
    record.number = number;
    return record;
}

class PgRunJournalTest : public ::testing::Test {
protected:
    // The tables as --init makes them.
    void prepare() { prepare_database(db.connection_string()); }

    // Stores a record as a run does: its number taken by the append, its journal entry
    // written in the append's transaction. Gives the number.
    std::int32_t store_row(JournalRow entry)
    {
        // The append takes the next number and keeps one transaction open until commit. The record
        // and its journal entry both go into that transaction, so an entry cannot outlast a record
        // that is rolled back.
        PgAppend append = store.begin_append();
        ProductRecord record;
        record.number = append.number();
        record.name = "Name";
        append.insert(record);
        // The entry names the append's number, which links it to the record; entry_of leaves the
        // number unset.
        entry.number = append.number();
        write_pg_journal_row(append, entry);
        // Only the commit makes the record and its entry visible. A PgAppend let go without a
        // commit leaves neither, as the test of entries stored with their records shows.
        append.commit();
        return record.number;
    }
    std::int32_t store_row(std::int64_t run, const RowIdentity& row)
    {
        return store_row(entry_of(run, row));
    }

    // One row of four booleans, 't' or 'f' as the server prints them, telling which of the
    // journal's tables exist. to_regclass gives NULL for a missing table instead of failing, so
    // looking needs no tables.
    std::vector<Row> tables_there()
    {
        return db.rows("SELECT to_regclass('harvester_batches') IS NOT NULL, "
                       "to_regclass('harvester_runs') IS NOT NULL, "
                       "to_regclass('harvester_run_records') IS NOT NULL, "
                       "to_regclass('harvester_batch_lines') IS NOT NULL");
    }

    // Declared first, because store and journal read its connection string in their own
    // initializers, and members are built in the order they are declared.
    PgTestDatabase db;
    PgStore store{db.connection_string()};
    PgRunJournal journal{db.connection_string()};
};

} // namespace

namespace harvester {

// The entry's own id is the server's to choose.
bool operator==(const JournalRecord& a, const JournalRecord& b)
{
    return a.row == b.row && a.number == b.number && a.whole == b.whole;
}

// Lets gtest print a JournalRecord readably when a comparison fails. It is defined inside
// namespace harvester so that argument-dependent lookup finds it.
void PrintTo(const JournalRecord& record, std::ostream* out)
{
    *out << "{number " << record.number << ", address \"" << record.row.product_address
         << "\", name \"" << record.row.name << "\", summary \"" << record.row.summary << "\", "
         << (record.whole ? "whole" : "incomplete") << "}";
}

} // namespace harvester

// Uses a database with no journal tables: every lookup must give nothing, and tables_there
// confirms that looking made none of them.
TEST_F(PgRunJournalTest, LookUpsFindNothingUntilTheFirstWriteMakesTheTables)
{
    EXPECT_EQ(journal.last_run_of(address), std::nullopt);
    EXPECT_EQ(journal.run_of_batch_line(1, 0), std::nullopt);
    EXPECT_TRUE(journal.stored_records(1).empty());
    EXPECT_TRUE(journal.stored_records_of(address).empty());
    EXPECT_EQ(journal.last_batch_of(list.path), std::nullopt);
    // Looking made nothing.
    EXPECT_EQ(tables_there(), (std::vector<Row>{{"f", "f", "f", "f"}}));

    // Without --init, the first write makes them.
    const std::int64_t run = journal.begin_run(address, nullptr, RunMode::harvest);
    EXPECT_EQ(tables_there(), (std::vector<Row>{{"t", "t", "t", "t"}}));
    // The run that made the tables is found straight away, still running.
    const std::optional<JournalRun> found = journal.last_run_of(address);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, run);
    EXPECT_EQ(found->state, RunState::running);
}

// The journal's tables are dropped, so begin_run has to make them while the store's append is
// still open.
TEST_F(PgRunJournalTest, ARunBeginsWhileAnAppendOfTheSameHarvesterHoldsTheNumbersLock)
{
    prepare();
    db.exec("DROP TABLE harvester_batch_names, harvester_batch_lines, harvester_run_records, "
            "harvester_runs, harvester_batches");
    // A lock it would wait for fails the run in a few seconds instead of hanging it.
    PgRunJournal bounded(db.connection_string() + " options='-c lock_timeout=10s'");
    // The append is opened and its record inserted before the run begins. The journal must
    // therefore make its tables on its own connection while that other transaction stays open.
    PgAppend append = store.begin_append();
    ProductRecord record;
    record.number = append.number();
    append.insert(record);
    std::int64_t run = 0;
    // failure_of gives the message of what failed inside the call, and an empty one when nothing
    // did. The run id is captured by reference for use by the entry below.
    EXPECT_EQ(failure_of([&] { run = bounded.begin_run(address, nullptr, RunMode::harvest); }), "");
    // This entry is written into the append opened before the tables existed, so the append's
    // transaction has to see the tables the journal made.
    JournalRow entry = entry_of(run, by_address("a"));
    entry.number = append.number();
    write_pg_journal_row(append, entry);
    append.commit();
    // The number is 1 because nothing was stored before, and the record and its entry were
    // committed together.
    EXPECT_EQ(bounded.stored_records(run),
              (std::vector<JournalRecord>{record_of(by_address("a"), 1)}));
}

TEST_F(PgRunJournalTest, RunsAreFoundByTheirAddressAndTheirBatchLine)
{
    prepare();
    // Two runs of the same address with another address in between. last_run_of must pick the
    // latest run of that address, not the latest run overall.
    const std::int64_t first = journal.begin_run(address, nullptr, RunMode::harvest);
    const std::int64_t other = journal.begin_run(other_address, nullptr, RunMode::harvest);
    const std::int64_t second = journal.begin_run(address, nullptr, RunMode::harvest);
    EXPECT_EQ(journal.last_run_of(address)->id, second);
    EXPECT_EQ(journal.last_run_of(other_address)->id, other);
    EXPECT_EQ(journal.last_run_of("http://www.zevaro.com/none.html"), std::nullopt);

    const std::int64_t batch = journal.begin_batch(list, RunMode::harvest);
    const BatchLine line_0{batch, 0, list};
    const std::int64_t line_0_run = journal.begin_run(address, &line_0, RunMode::harvest);
    const BatchLine line_1{batch, 1, list};
    const std::int64_t line_1_run = journal.begin_run(other_address, &line_1, RunMode::harvest);
    const BatchLine line_0_again{batch, 0, list};
    const std::int64_t line_0_again_run =
        journal.begin_run(address, &line_0_again, RunMode::harvest);
    EXPECT_NE(line_0_run, line_0_again_run);
    EXPECT_EQ(journal.run_of_batch_line(batch, 0)->id, line_0_again_run);
    EXPECT_EQ(journal.run_of_batch_line(batch, 1)->id, line_1_run);
    // A line no run began, and a batch id that does not exist, both find nothing.
    EXPECT_EQ(journal.run_of_batch_line(batch, 2), std::nullopt);
    EXPECT_EQ(journal.run_of_batch_line(batch + 1, 0), std::nullopt);
    // A run of a batch is a run of its address too.
    EXPECT_EQ(journal.last_run_of(address)->id, line_0_again_run);

    // A run without a batch line stores NULL in batch, line, list_path and list_sha256, and these
    // read back as empty values. A batch run stores its line number and the list's path and
    // digest.
    EXPECT_EQ(db.rows("SELECT id, batch, line, encode(list_path, 'escape'), list_sha256, state "
                      "FROM harvester_runs WHERE id IN ("
                      + std::to_string(first) + ", " + std::to_string(line_1_run)
                      + ") ORDER BY id"),
              (std::vector<Row>{{std::to_string(first), {}, {}, {}, {}, "running"},
                                {std::to_string(line_1_run), std::to_string(batch), "1", list.path,
                                 list.sha256, "running"}}));
}

// Each state is set on both a run and a batch, ending back at running, to show that states can
// also go back.
TEST_F(PgRunJournalTest, RunsAndBatchesKeepTheirState)
{
    prepare();
    const std::int64_t run = journal.begin_run(address, nullptr, RunMode::harvest);
    const std::int64_t batch = journal.begin_batch(list, RunMode::harvest);
    struct Case {
        RunState state;
        const char* stored;
    };
    const std::vector<Case> cases = {{RunState::ended, "ended"},
                                     {RunState::failed, "failed"},
                                     {RunState::stopped, "stopped"},
                                     {RunState::running, "running"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        journal.set_run_state(run, c.state);
        journal.set_batch_state(batch, c.state);
        EXPECT_EQ(journal.last_run_of(address)->state, c.state);
        EXPECT_EQ(journal.last_batch_of(list.path)->state, c.state);
        // Each table holds exactly one row here, so UNION ALL yields two rows of the same stored
        // state.
        EXPECT_EQ(db.rows("SELECT state FROM harvester_runs UNION ALL "
                          "SELECT state FROM harvester_batches"),
                  (std::vector<Row>{{c.stored}, {c.stored}}));
    }
}

TEST_F(PgRunJournalTest, RunsAndBatchesKeepTheirModeAndWhenTheyEnded)
{
    prepare();
    // Times read back as UTC text to the second in ISO form with a trailing Z. An empty text does
    // not match.
    const auto utc_time = [](const std::string& text) {
        return std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
    };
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Each case begins a new batch and run of the same list and address, so the lookups by
        // address and by path find this case's pair.
        const std::int64_t batch = journal.begin_batch(list, c.mode);
        const BatchLine line{batch, 0, list};
        const std::int64_t run = journal.begin_run(address, &line, c.mode);
        journal.set_run_state(run, c.state);
        journal.set_batch_state(batch, c.state);

        const std::optional<JournalRun> found = journal.run_of_batch_line(batch, 0);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->mode, c.mode);
        EXPECT_EQ(journal.last_run_of(address)->mode, c.mode);
        EXPECT_TRUE(utc_time(found->started)) << found->started;
        // A running run has no end noted: ended comes back empty and fails the pattern. Every
        // other state notes an end.
        EXPECT_EQ(utc_time(found->ended), c.ended) << found->ended;
        const std::optional<JournalBatch> last = journal.last_batch_of(list.path);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->mode, c.mode);
        EXPECT_TRUE(utc_time(last->started)) << last->started;
        EXPECT_EQ(utc_time(last->ended), c.ended) << last->ended;

        // Continued, it runs again without an end, and may go on as an update.
        journal.set_run_state(run, RunState::running);
        // Mode and state are set separately, so a stopped harvest can be continued as an update.
        journal.set_run_mode(run, RunMode::update);
        journal.set_batch_state(batch, RunState::running);
        journal.set_batch_mode(batch, RunMode::update);
        // Setting the state back to running clears the end noted before.
        EXPECT_EQ(journal.last_run_of(address)->ended, "");
        EXPECT_EQ(journal.last_run_of(address)->mode, RunMode::update);
        EXPECT_EQ(journal.last_batch_of(list.path)->ended, "");
        EXPECT_EQ(journal.last_batch_of(list.path)->mode, RunMode::update);
    }
    // Every batch the journal began has its mode.
    EXPECT_EQ(db.value("SELECT count(*) FROM harvester_batches WHERE mode IS NULL"), "0");
}

// Drops the mode and ended columns to produce tables without them. A journal opened afterwards
// must still read the rows and add the columns back.
TEST_F(PgRunJournalTest, TablesOfAnEarlierVersionAreReadAndGetTheColumnsTheyLack)
{
    prepare();
    const std::int64_t batch = journal.begin_batch(list, RunMode::update);
    const BatchLine line{batch, 0, list};
    const std::int64_t run = journal.begin_run(address, &line, RunMode::update);
    journal.set_run_state(run, RunState::ended);
    // The journal's connection is closed before the columns are dropped. The journal opened after
    // the ALTER reads the altered tables on a connection of its own.
    journal.close();
    db.exec("ALTER TABLE harvester_runs DROP COLUMN mode, DROP COLUMN ended;"
            "ALTER TABLE harvester_batches DROP COLUMN mode, DROP COLUMN ended");

    PgRunJournal earlier(db.connection_string());
    const std::optional<JournalRun> found = earlier.last_run_of(address);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, run);
    EXPECT_EQ(found->state, RunState::ended);
    // A row without a mode reads as harvest, even though this run was begun as an update. A row
    // without an end reads as empty.
    EXPECT_EQ(found->mode, RunMode::harvest);
    EXPECT_EQ(found->ended, "");
    EXPECT_EQ(earlier.last_batch_of(list.path)->mode, RunMode::harvest);
    // Four columns, mode and ended in each of the two tables, are back after the lookups alone.
    EXPECT_EQ(db.rows("SELECT count(*) FROM pg_attribute WHERE attrelid IN "
                      "('harvester_runs'::regclass, 'harvester_batches'::regclass) AND attname "
                      "IN ('mode', 'ended') AND NOT attisdropped"),
              (std::vector<Row>{{"4"}}));
    // Their rows stay as they were.
    EXPECT_EQ(db.rows("SELECT state, mode, ended FROM harvester_runs"),
              (std::vector<Row>{{"ended", {}, {}}}));
}

// Checks that last_batch_of gives the batch begun last for a path, with its digest, state and next
// line.
TEST_F(PgRunJournalTest, TheLastBatchOfAListPathIsTheOneBegunLast)
{
    prepare();
    const std::int64_t first = journal.begin_batch(list, RunMode::harvest);
    const std::optional<JournalBatch> found = journal.last_batch_of(list.path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, first);
    EXPECT_EQ(found->sha256, list.sha256);
    EXPECT_EQ(found->state, RunState::running);
    EXPECT_EQ(found->next_line, 0);
    // next_line keeps how far through the list a batch has gone; a newly begun batch starts at 0.
    journal.set_batch_next_line(first, 5);
    EXPECT_EQ(journal.last_batch_of(list.path)->next_line, 5);

    // The list's bytes changed.
    const ListFile changed{list.path, std::string(64, 'b')};
    // A second batch for the same path with a different digest. The lookup gives this one, not the
    // first, and its next line starts again at 0.
    const std::int64_t second = journal.begin_batch(changed, RunMode::harvest);
    EXPECT_EQ(journal.last_batch_of(list.path)->id, second);
    EXPECT_EQ(journal.last_batch_of(list.path)->sha256, changed.sha256);
    EXPECT_EQ(journal.last_batch_of(list.path)->next_line, 0);
    EXPECT_EQ(journal.last_batch_of("/home/team/other.txt"), std::nullopt);
}

TEST_F(PgRunJournalTest, ARecordsEntryIsStoredWithItsRecordOrNotAtAll)
{
    prepare();
    // Asked once before the appends. The checks below show that the first stored number is then 1.
    store.next_number();
    const std::int64_t run = journal.begin_run(address, nullptr, RunMode::harvest);
    const RowIdentity without_address = RowIdentity::of("", "Chair", "Oak, 90 cm");
    EXPECT_EQ(store_row(run, by_address("http://www.zevaro.com/a.html")), 1);
    EXPECT_EQ(store_row(run, without_address), 2);
    {
        // Let go before its commit: neither the record nor its entry.
        PgAppend append = store.begin_append();
        ProductRecord record;
        record.number = append.number();
        append.insert(record);
        JournalRow entry = entry_of(run, by_address("lost"));
        entry.number = append.number();
        // The block ends without a commit, so the append's transaction is let go with the record
        // and the entry in it.
        write_pg_journal_row(append, entry);
    }
    // This gets 3, not 4: the number the abandoned append took is given back.
    EXPECT_EQ(store_row(run, by_address("http://www.zevaro.com/c.html")), 3);

    EXPECT_EQ(journal.stored_records(run),
              (std::vector<JournalRecord>{record_of(by_address("http://www.zevaro.com/a.html"), 1),
                                          record_of(without_address, 2),
                                          record_of(by_address("http://www.zevaro.com/c.html"),
                                                    3)}));
    // Three rows in the records table, so the abandoned append left no row.
    EXPECT_EQ(db.value("SELECT count(*) FROM zevaro_com_base"), "3");
    // A row without a product address has none in its entry; its name and summary are kept.
    EXPECT_EQ(db.rows("SELECT product_address IS NULL, encode(name, 'escape') FROM "
                      "harvester_run_records WHERE number = 2"),
              (std::vector<Row>{{"t", "Chair"}}));
}

// Checks that the records of an address come from every run of it, in the order they were stored.
TEST_F(PgRunJournalTest, TheRecordsOfAnAddressComeFromEveryRunInTheOrderTheyWereStored)
{
    prepare();
    store.next_number();
    const std::int64_t first = journal.begin_run(address, nullptr, RunMode::harvest);
    const std::int64_t other = journal.begin_run(other_address, nullptr, RunMode::harvest);
    store_row(first, by_address("a"));
    store_row(other, by_address("x"));
    // Failing the first run does not remove its records from the address's history.
    journal.set_run_state(first, RunState::failed);
    const std::int64_t second = journal.begin_run(address, nullptr, RunMode::harvest);
    store_row(second, by_address("b"));
    // An earlier run's entry written after a later run's: the order of storing counts.
    store_row(first, by_address("c"));

    // Numbers follow the order of storing: a=1, x=2 (another address, so left out), b=3, c=4.
    // Entry c comes after b although its run began first.
    EXPECT_EQ(journal.stored_records_of(address),
              (std::vector<JournalRecord>{record_of(by_address("a"), 1),
                                          record_of(by_address("b"), 3),
                                          record_of(by_address("c"), 4)}));
    EXPECT_EQ(journal.stored_records(first),
              (std::vector<JournalRecord>{record_of(by_address("a"), 1),
                                          record_of(by_address("c"), 4)}));
    EXPECT_EQ(journal.stored_records(other),
              (std::vector<JournalRecord>{record_of(by_address("x"), 2)}));
    // A run id past every run begun has no records.
    EXPECT_TRUE(journal.stored_records(second + 1).empty());
}

TEST_F(PgRunJournalTest, ARecordsEntryKeepsTheNotesOfItsFilesAndTheFaultsOfItsFetches)
{
    prepare();
    store.next_number();
    const std::int64_t run = journal.begin_run(address, nullptr, RunMode::harvest);
    // Digests are 64-character texts, the length of a sha256 in hex.
    const std::string page_digest(64, '1');
    const std::string picture_digest(64, '2');
    // "обрыв 10/20" in UTF-8.
    const std::string russian = "\xD0\xBE\xD0\xB1\xD1\x80\xD1\x8B\xD0\xB2 10/20";
    struct Case {
        const char* row;
        std::optional<FileNote> page_copy;
        std::optional<FileNote> picture;
        std::string page_fault;
        std::string picture_fault;
        Row stored; // the sizes, the digests, the faults
    };
    const std::vector<Case> cases = {
        {"no file, no fault", {}, {}, "", "", {{}, {}, {}, {}, {}, {}}},
        {"both files whole",
         FileNote{70123, page_digest},
         FileNote{0, picture_digest},
         "",
         "",
         {"70123", page_digest, "0", picture_digest, {}, {}}},
        {"a page that broke off, no picture",
         FileNote{10, page_digest},
         {},
         "broke off after 10 of 20 bytes",
         "",
         {"10", page_digest, {}, {}, "broke off after 10 of 20 bytes", {}}},
        {"a picture answered with 404, a fault in Russian",
         FileNote{5000000000, page_digest},
         FileNote{512, picture_digest},
         russian,
         "HTTP 404",
         {"5000000000", page_digest, "512", picture_digest, russian, "HTTP 404"}},
        // A fault the server would refuse as a text must not cost the record.
        {"a fault of ill-formed UTF-8 and the byte 00",
         {},
         {},
         std::string("bad \xFF\xC0 byte\0 end", 16),
         "",
         {{}, {}, {}, {}, "bad ?? byte end", {}}},
    };
    std::vector<JournalRecord> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        JournalRow entry = entry_of(run, by_address(c.row));
        entry.page_copy = c.page_copy;
        entry.picture = c.picture;
        entry.page_fault = c.page_fault;
        entry.picture_fault = c.picture_fault;
        // Each case stores its own record, so its row is found by the number store_row returns.
        const std::int32_t number = store_row(entry);
        EXPECT_EQ(db.rows("SELECT page_size, page_sha256, picture_size, picture_sha256, "
                          "page_fault, picture_fault FROM harvester_run_records "
                          "WHERE number = "
                          + std::to_string(number)),
                  (std::vector<Row>{c.stored}));
        JournalRecord record = record_of(entry.row, number);
        // A record is whole only when both its fault texts are empty; file notes alone do not
        // decide it.
        record.whole = c.page_fault.empty() && c.picture_fault.empty();
        expected.push_back(record);
    }
    // A record whose page or picture has a fault is not whole.
    EXPECT_EQ(journal.stored_records(run), expected);
    EXPECT_EQ(journal.stored_records_of(address), expected);
}

TEST_F(PgRunJournalTest, AMendedRecordsEntryBecomesTheLatestAndKeepsItsPlaceAmongTheStored)
{
    prepare();
    store.next_number();
    const std::int64_t run = journal.begin_run(address, nullptr, RunMode::harvest);
    // A record whose page copy broke off: noted at 10 bytes with a fault, so it is stored as not
    // whole.
    JournalRow cut = entry_of(run, by_address("a"));
    cut.page_copy = FileNote{10, std::string(64, '1')};
    cut.page_fault = "broke off after 10 of 20 bytes";
    store_row(cut);
    store_row(run, by_address("b"));
    const std::vector<JournalRecord> before = journal.stored_records(run);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_FALSE(before[0].whole);

    JournalRow mended = cut;
    // The mended entry names the record's existing number, so no new record is stored, only its
    // entry is rewritten.
    mended.number = before[0].number;
    mended.page_copy = FileNote{20, std::string(64, '2')};
    mended.page_fault.clear();
    {
        // Let go before its commit: the entry stays as it was.
        PgAppend append = store.begin_append();
        // Rewritten on the append's connection, inside its open transaction, replacing the entry
        // with id before[0].entry.
        rewrite_pg_journal_row(append.connection(), before[0].entry, mended);
    }
    // Let go without a commit: stored_records is unchanged, entry ids included.
    EXPECT_EQ(journal.stored_records(run), before);
    {
        PgAppend append = store.begin_append();
        rewrite_pg_journal_row(append.connection(), before[0].entry, mended);
        append.commit();
    }
    // The entry, now whole, is the latest (for --run last), and is still matched first.
    const std::vector<JournalRecord> after = journal.stored_records(run);
    ASSERT_EQ(after.size(), 2u);
    // The mended entry gets a new entry id larger than both earlier ones. stored_records still
    // lists it first, so the order among stored records follows the first entry, not the latest.
    EXPECT_GT(after[0].entry, before[1].entry);
    EXPECT_EQ(after[0].number, before[0].number);
    EXPECT_TRUE(after[0].whole);
    EXPECT_EQ(after[1], before[1]);
    // first_entry keeps the id of the entry that was replaced. page_fault is NULL once the record
    // is mended.
    EXPECT_EQ(db.rows("SELECT page_size, page_sha256, page_fault, first_entry FROM "
                      "harvester_run_records WHERE entry_order = "
                      + std::to_string(after[0].entry)),
              (std::vector<Row>{
                  {"20", std::string(64, '2'), {}, std::to_string(before[0].entry)}}));
    // Still two entries: the rewrite replaced the old entry instead of adding a third.
    EXPECT_EQ(db.value("SELECT count(*) FROM harvester_run_records"), "2");
}

TEST_F(PgRunJournalTest, EveryByteComesBackUnchanged)
{
    prepare();
    store.next_number();
    struct Case {
        const char* row;
        ByteString bytes;
    };
    const std::vector<Case> cases = {
        {"every byte, 00 and 98 among them", every_byte()},
        {"Windows-1251 letters", "\xD1\xF2\xF3\xEB\xFC\xFF \xB8\xA8"}, // "Стулья ёЁ"
        {"quotes and statements", "x'); DROP TABLE harvester_runs; -- \" $1 ?"},
        {"bytea's own escapes", "\\x41\\\\000\\'"},
        {"high bytes alone", "\x98\xFF\x80\xC0\xC1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const ByteString& bytes = c.bytes;
        // The same bytes go into the list path, the run address, a product address, a name and a
        // summary, so each bytea column is put to the test.
        const ListFile bytes_list{"/lists/" + bytes, std::string(64, 'c')};
        const std::int64_t batch = journal.begin_batch(bytes_list, RunMode::harvest);
        const BatchLine place{batch, 0, bytes_list};
        const std::int64_t run = journal.begin_run(bytes, &place, RunMode::harvest);
        // One identity keyed by the bytes as its address, and one with no address keyed by name
        // and summary.
        const RowIdentity with_address = RowIdentity::of(bytes, "", "");
        const RowIdentity without_address = RowIdentity::of("", bytes, bytes + "2");
        const std::int32_t first = store_row(run, with_address);
        const std::int32_t second = store_row(run, without_address);

        // Lookups by these bytes find the run and the batch, so bytes compare as bytes, including
        // 00 and bytes that are not valid text.
        EXPECT_EQ(journal.last_run_of(bytes)->id, run);
        EXPECT_EQ(journal.last_batch_of(bytes_list.path)->id, batch);
        const std::vector<JournalRecord> expected = {record_of(with_address, first),
                                                     record_of(without_address, second)};
        EXPECT_EQ(journal.stored_records(run), expected);
        EXPECT_EQ(journal.stored_records_of(bytes), expected);
        // Kept as the bytes they are, which other programs read the same way.
        EXPECT_EQ(db.rows("SELECT encode(address, 'hex'), encode(list_path, 'hex') FROM "
                          "harvester_runs WHERE id = "
                          + std::to_string(run)),
                  (std::vector<Row>{{hex(bytes), hex(bytes_list.path)}}));
        // The second record has no product address, so its bytes show up only in name and summary.
        EXPECT_EQ(db.rows("SELECT encode(name, 'hex'), encode(summary, 'hex') FROM "
                          "harvester_run_records WHERE number = "
                          + std::to_string(second)),
                  (std::vector<Row>{{hex(bytes), hex(bytes + "2")}}));
    }
    // The escaped output form reads back the same.
    db.exec("ALTER DATABASE " + *db.value("SELECT current_database()")
            + " SET bytea_output = 'escape'");
    // A new journal is opened after the setting, because ALTER DATABASE SET applies to sessions
    // begun later. Its reads must decode the escape form too.
    PgRunJournal escaped(db.connection_string());
    // The address made of every byte was stored by the first case.
    EXPECT_EQ(escaped.stored_records_of(every_byte()).front().row.product_address, every_byte());
}

TEST_F(PgRunJournalTest, PrepareDatabaseMakesTheJournalsTablesWhereMissing)
{
    // On an empty database, all seven tables are made and named in that order.
    EXPECT_EQ(prepare_database(db.connection_string()),
              (std::vector<std::string>{"table zevaro_com_base", "table harvester_batches",
                                        "table harvester_runs", "table harvester_run_records",
                                        "table harvester_batch_lines",
                                        "table harvester_batch_names",
                                        "table harvester_record_files"}));
    // A second call finds every table present and makes nothing.
    EXPECT_EQ(prepare_database(db.connection_string()), std::vector<std::string>());
    // The full column list of the entries table in attnum order, with types. Addresses, names and
    // summaries are bytea; digests, faults and the validators of the fetches are text.
    EXPECT_EQ(db.rows("SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute "
                      "WHERE attrelid = 'harvester_run_records'::regclass AND attnum > 0 "
                      "AND NOT attisdropped ORDER BY attnum"),
              (std::vector<Row>{{"entry_order", "bigint"},
                                {"run", "bigint"},
                                {"number", "integer"},
                                {"product_address", "bytea"},
                                {"name", "bytea"},
                                {"summary", "bytea"},
                                {"page_size", "bigint"},
                                {"page_sha256", "text"},
                                {"picture_size", "bigint"},
                                {"picture_sha256", "text"},
                                {"page_fault", "text"},
                                {"picture_fault", "text"},
                                {"first_entry", "bigint"},
                                {"page_etag", "text"},
                                {"page_modified", "text"},
                                {"picture_etag", "text"},
                                {"picture_modified", "text"},
                                {"picture_address", "bytea"},
                                {"listing_picture", "bytea"}}));

    // One table missing: only it is made.
    db.exec("DROP TABLE harvester_batch_lines");
    // Only the missing table is made; the others are left as they are.
    EXPECT_EQ(prepare_database(db.connection_string()),
              (std::vector<std::string>{"table harvester_batch_lines"}));

    // A table of that name that is not the journal's stays as it is, rows and all.
    PgTestDatabase other;
    // A table named harvester_batches with other columns and a row is not replaced, and it is
    // absent from the list of tables made.
    other.exec("CREATE TABLE harvester_batches (id BIGINT PRIMARY KEY, note TEXT);"
               "INSERT INTO harvester_batches VALUES (7, 'kept')");
    EXPECT_EQ(
        prepare_database(other.connection_string()),
        (std::vector<std::string>{"table zevaro_com_base", "table harvester_runs",
                                  "table harvester_run_records", "table harvester_batch_lines",
                                  "table harvester_batch_names", "table harvester_record_files"}));
    EXPECT_EQ(other.rows("SELECT * FROM harvester_batches"), (std::vector<Row>{{"7", "kept"}}));
}

TEST_F(PgRunJournalTest, ADroppedConnectionFailsWithLibpqsMessageAndTheNextOperationConnects)
{
    prepare();
    // The connection carries an application name, so that end_connections can end it from the
    // server's side.
    PgRunJournal named(db.named_connection("dropped_journal"));
    const std::int64_t run = named.begin_run(address, nullptr, RunMode::harvest);
    // The journal's connection is ended by the server; the journal only sees this on its next
    // call.
    ASSERT_TRUE(db.end_connections("dropped_journal"));
    // libpq's words for it, or the server's when libpq read them before it saw the end.
    const std::string message = failure_of([&] { named.set_run_state(run, RunState::ended); });
    // The message depends on whether libpq noticed the closed socket before reading the server's
    // notice, so either is accepted.
    EXPECT_TRUE(message
                    == "server closed the connection unexpectedly This probably means the "
                       "server terminated abnormally before or while processing the request."
                || message == "terminating connection due to administrator command")
        << message;
    // The same call succeeds the second time: after the failure, the journal connects again
    // instead of staying broken.
    named.set_run_state(run, RunState::ended);
    EXPECT_EQ(named.last_run_of(address)->state, RunState::ended);
}
