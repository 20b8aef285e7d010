/*
 * Tests how harvesters share one batch of a category list, where each line is handed to one taker
 * at a time under a lease. Takers are threads, a forked child process, or SharedBatch objects on
 * their own connections, and they join the same batch when they bring the same list bytes and the
 * same name. The helpers build the list file a batch is keyed by and harvest a taken line into
 * PgStore with journal entries, continuing an unended run from the journal. Each test checks which
 * lines were taken, whether they are marked done, the batch state, and the stored records in the
 * database.
 */
#include "store/postgres/pg_shared_batch.h"
#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_journal_entries.h"
#include "store/postgres/pg_line_lease.h"
#include "store/postgres/pg_run_journal.h"
#include "store/postgres/pg_schema.h"
#include "store/postgres/pg_store.h"
#include "support/failure_message.h"
#include "support/pg_test_database.h"
#include "text/sha256.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// The path a batch notes for its list; the batch-key test shows it does not decide which batch is
// joined.
constexpr const char* list_path = "/home/team/categories.txt";
// Each harvested line stores this many records, so the totals checked later are lines times three,
// e.g. 12 × 3 = 36.
constexpr std::size_t records_per_line = 3;

// Each line differs by its index, so a line returned with the wrong text is caught by comparing it
// with its index.
std::vector<ByteString> category_lines(int count)
{
    std::vector<ByteString> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back("http://www.zevaro.com/category-" + std::to_string(i) + ".html");
    return lines;
}

// The list file of `lines` as a batch names it: its path and the SHA-256 of its bytes.
ListFile list_of(const std::vector<ByteString>& lines, const std::string& path = list_path)
{
    // The digest covers the lines joined with CRLF, each line ending in one: {"a", "b"} hashes
    // "a\r\nb\r\n". An empty list hashes zero bytes.
    ByteString bytes;
    for (const ByteString& line : lines)
        bytes += line + "\r\n";
    return {path, sha256_hex(bytes)};
}

// A line's run as a batch's run begins it: the line's unfinished run continued from the
// journal, with the records it stored before, or a new one.
struct LineRun {
    std::int64_t id = 0;
    std::size_t stored_before = 0;
};

// A run of this batch line that is not ended is continued, and its stored-record count tells where
// to resume. If there is no run, or the last one ended, a new harvest run tied to the line's place
// is begun.
LineRun begin_line_run(PgRunJournal& journal, const SharedBatch::Line& line)
{
    const BatchLine place = line.place();
    const std::optional<JournalRun> last = journal.run_of_batch_line(place.batch, place.line);
    if (last && last->state != RunState::ended)
        return {last->id, journal.stored_records(last->id).size()};
    return {journal.begin_run(line.text(), &place, RunMode::harvest), 0};
}

ByteString product_of(const ByteString& category, std::size_t i)
{
    return category + "/product-" + std::to_string(i);
}

// Stores the line's records from `first` to the end, each with its journal entry.
void store_records(PgStore& store, std::int64_t run, const ByteString& category, std::size_t first,
                   std::size_t end = records_per_line)
{
    // Each record gets its own append. The record and its journal row go out under the append's
    // one commit, so the journal's record count for a run matches what the store holds.
    for (std::size_t i = first; i < end; ++i) {
        PgAppend append = store.begin_append();
        ProductRecord record;
        record.number = append.number();
        record.category = category;
        record.name = product_of(category, i);
        append.insert(record);
        JournalRow entry;
        entry.run = run;
        entry.number = append.number();
        entry.row = RowIdentity::of(record.name, "", "");
        write_pg_journal_row(append, entry);
        append.commit();
    }
}

// The whole harvest of a taken line, continued where an earlier run of it left off.
void harvest(PgStore& store, PgRunJournal& journal, const SharedBatch::Line& line)
{
    // stored_before is used as the first index, so a resumed run stores only what is missing: with
    // 2 stored, only product-2 is written.
    const LineRun run = begin_line_run(journal, line);
    store_records(store, run.id, line.text(), run.stored_before);
    // The run ends only after its records are stored; once it has ended, begin_line_run would
    // start a fresh run for this line.
    journal.set_run_state(run.id, RunState::ended);
}

// Counts down once when it goes, however its scope is left.
struct Arrival {
    std::latch& latch;
    // Counting down in the destructor means a taker whose batch construction or first take throws
    // still releases the others' wait, instead of leaving them blocked on the latch.
    ~Arrival() { latch.count_down(); }
};

// A child process killed, and waited for, when the test leaves it behind.
struct ChildProcess {
    pid_t pid = -1;
    ~ChildProcess()
    {
        // Only a real child is killed: -1 means fork failed. The test sets pid to -1 after
        // reaping, so a reused pid is never signalled.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct Pipe {
    int ends[2] = {-1, -1};
    Pipe()
    {
        // A failed pipe throws, so a test never runs with unusable descriptors.
        if (::pipe(ends) != 0)
            throw std::runtime_error("no pipe");
    }
    ~Pipe()
    {
        close_end(0);
        close_end(1);
    }
    // Closing sets the end to -1, so closing it again, or the destructor afterwards, does nothing.
    void close_end(int end)
    {
        if (ends[end] >= 0)
            ::close(ends[end]);
        ends[end] = -1;
    }
};

// What was written to the pipe up to its first line end, or until it closed.
std::string read_line(int fd)
{
    std::string text;
    char c = 0;
    // Reads one byte at a time and drops the newline. If the writer dies before writing, this
    // stops at end of file and returns what was read, so the assertion fails instead of hanging.
    while (::read(fd, &c, 1) == 1 && c != '\n')
        text += c;
    return text;
}

class SharedBatchTest : public ::testing::Test {
protected:
    std::vector<Row> line_states(std::int64_t batch)
    {
        return db.rows("SELECT line, done FROM harvester_batch_lines WHERE batch = "
                       + std::to_string(batch) + " ORDER BY line");
    }
    Value batch_state(std::int64_t batch)
    {
        return db.value("SELECT state FROM harvester_batches WHERE id = " + std::to_string(batch));
    }
    // Waits, a bounded time, until the server's clock is past the lease of `line`; false when
    // it is not.
    bool lease_ran_out(std::int32_t line)
    {
        // The lease is compared with the server's clock_timestamp, not the local clock. A NULL
        // lease counts as run out. It polls every 20 ms for up to 60 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (db.value("SELECT lease_expires IS NULL OR lease_expires <= clock_timestamp() FROM "
                        "harvester_batch_lines WHERE line = "
                        + std::to_string(line))
               != Value("t")) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    PgTestDatabase db;
};

} // namespace

TEST_F(SharedBatchTest, ThreeTakersTakeEveryLineExactlyOnce)
{
    prepare_database(db.connection_string());
    // A server whose transactions read one snapshot each unless told otherwise.
    db.exec("ALTER DATABASE " + *db.value("SELECT current_database()")
            + " SET default_transaction_isolation = 'repeatable read'");
    const std::vector<ByteString> lines = category_lines(12);
    const ListFile list = list_of(lines);
    constexpr int takers = 3;
    // Each thread writes only its own slot of these vectors, and the main thread reads them after
    // join, so no lock is needed.
    std::vector<std::vector<std::int32_t>> taken(takers);
    std::vector<std::int64_t> batches(takers);
    std::vector<std::string> failures(takers);
    // Each taker holds a line before any goes on, so that three lines are held at once.
    std::latch each_holds_one(takers);
    std::vector<std::thread> threads;
    for (int t = 0; t < takers; ++t)
        threads.emplace_back([&, t] {
            // failure_of turns an exception into its message; an empty string means the taker ran
            // without failing.
            failures[t] = failure_of([&] {
                PgStore store(db.connection_string());
                PgRunJournal journal(db.connection_string());
                std::optional<SharedBatch> batch;
                std::optional<SharedBatch::Line> line;
                {
                    // The batch is joined and the first line taken inside this block, so the
                    // arrival counts down once both are done or have thrown.
                    const Arrival arrival{each_holds_one};
                    batch.emplace(db.connection_string(), list, lines);
                    line = batch->take_next();
                }
                // Three lines are now held at once, so each taker takes at least one line.
                each_holds_one.wait();
                batches[t] = batch->id();
                store.next_number();
                // Each line is marked done before the next take, because a batch holding a line
                // refuses another take.
                for (; line; line = batch->take_next()) {
                    taken[t].push_back(line->index());
                    if (line->text() != lines.at(static_cast<std::size_t>(line->index())))
                        throw std::runtime_error("line " + std::to_string(line->index())
                                                 + " came back as " + line->text());
                    harvest(store, journal, *line);
                    line->done();
                }
            });
        });
    for (std::thread& thread : threads)
        thread.join();

    // A multiset keeps duplicates, so a line taken twice shows up as an extra entry and breaks the
    // equality.
    std::multiset<std::int32_t> every_line;
    for (int t = 0; t < takers; ++t) {
        SCOPED_TRACE("taker " + std::to_string(t));
        EXPECT_EQ(failures[t], "");
        EXPECT_FALSE(taken[t].empty());
        EXPECT_EQ(batches[t], batches[0]);
        every_line.insert(taken[t].begin(), taken[t].end());
    }
    std::multiset<std::int32_t> expected;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(lines.size()); ++i)
        expected.insert(i);
    EXPECT_EQ(every_line, expected);

    // Each line was harvested by one run, its records in the order of its rows; no number came
    // twice. The takers' appends interleave, so a line's numbers rise with gaps.
    PgRunJournal journal(db.connection_string());
    std::set<std::int32_t> numbers;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(lines.size()); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        const std::optional<JournalRun> run = journal.run_of_batch_line(batches[0], i);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->state, RunState::ended);
        // The line's text has no later run than the batch's, so no second run of the line was
        // made.
        EXPECT_EQ(journal.last_run_of(lines[static_cast<std::size_t>(i)])->id, run->id);
        const std::vector<JournalRecord> records = journal.stored_records(run->id);
        ASSERT_EQ(records.size(), records_per_line);
        for (std::size_t r = 0; r < records.size(); ++r) {
            if (r > 0) {
                // Within one run, numbers strictly rise in the order the rows were stored.
                EXPECT_GT(records[r].number, records[r - 1].number);
            }
            EXPECT_EQ(records[r].row.product_address,
                      product_of(lines[static_cast<std::size_t>(i)], r));
            numbers.insert(records[r].number);
        }
    }
    // 12 lines × 3 records = 36 distinct numbers over all runs.
    EXPECT_EQ(numbers.size(), lines.size() * records_per_line);
    EXPECT_EQ(db.value("SELECT count(*) FROM harvester_runs"), std::to_string(lines.size()));
    // "36 of 36" means as many distinct Numbers as rows, so no number was stored twice.
    EXPECT_EQ(db.value("SELECT count(DISTINCT Number) || ' of ' || count(*) FROM zevaro_com_base"),
              "36 of 36");
    EXPECT_EQ(db.value("SELECT bool_and(done) FROM harvester_batch_lines"), "t");
    EXPECT_EQ(batch_state(batches[0]), "ended");
}

TEST_F(SharedBatchTest, ALineLetGoWithoutDoneGoesToTheNextTaker)
{
    // Without --init: the batch makes the tables it needs.
    const std::vector<ByteString> lines = category_lines(3);
    // Two objects built from the same list join one batch row.
    SharedBatch first(db.connection_string(), list_of(lines), lines);
    SharedBatch second(db.connection_string(), list_of(lines), lines);
    EXPECT_EQ(first.id(), second.id());
    {
        std::optional<SharedBatch::Line> held = first.take_next();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->index(), 0);
        // One SharedBatch holds at most one line: taking while it holds one throws.
        EXPECT_EQ(failure_of([&] { first.take_next(); }), "A line of the batch is held already");
        // The first free line, not the one held.
        std::optional<SharedBatch::Line> other = second.take_next();
        ASSERT_TRUE(other);
        EXPECT_EQ(other->index(), 1);
        EXPECT_EQ(other->text(), lines[1]);
        const BatchLine place = other->place();
        EXPECT_EQ(place.batch, first.id());
        EXPECT_EQ(place.line, 1);
        EXPECT_EQ(place.list.path, list_path);
        held->done();
        // done releases the line, so a second done finds nothing held and throws.
        EXPECT_EQ(failure_of([&] { held->done(); }), "The line is not held");
    }
    EXPECT_EQ(line_states(first.id()), (std::vector<Row>{{"0", "t"}, {"1", "f"}, {"2", "f"}}));

    // Line 1 was let go: a harvester that starts now joins the batch and takes it.
    SharedBatch third(db.connection_string(), list_of(lines), lines);
    EXPECT_EQ(third.id(), first.id());
    std::vector<std::int32_t> taken;
    while (std::optional<SharedBatch::Line> line = third.take_next()) {
        taken.push_back(line->index());
        line->done();
    }
    EXPECT_EQ(taken, (std::vector<std::int32_t>{1, 2}));
    // Once every line is done, take_next is empty and the batch is marked ended.
    EXPECT_FALSE(first.take_next());
    EXPECT_EQ(batch_state(first.id()), "ended");
}

TEST_F(SharedBatchTest, ATakersKilledWhileItHoldsALineLeavesItToAnotherWhoResumesIt)
{
    prepare_database(db.connection_string());
    const std::vector<ByteString> lines = category_lines(3);
    const ListFile list = list_of(lines);
    // A named connection lets the test wait until the killed child's sessions are gone.
    const std::string killed = db.named_connection("killed_taker");
    Pipe report; // the child's line, once it stored part of it
    Pipe hold;   // the child waits on it until it is killed, or the test is over
    ChildProcess child{::fork()};
    ASSERT_NE(child.pid, -1);
    if (child.pid == 0) {
        report.close_end(0);
        hold.close_end(1);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::string failed;
        try {
            PgStore store(killed);
            PgRunJournal journal(killed);
            // The child's batch is given a one-second duration, so its lease runs out soon after
            // the kill.
            SharedBatch batch(killed, list, lines, {}, std::chrono::seconds(1));
            store.next_number();
            std::optional<SharedBatch::Line> line = batch.take_next();
            std::string said = "no line";
            if (line) {
                // Two of its records, then it holds the line until it is killed.
                store_records(store, begin_line_run(journal, *line).id, line->text(), 0, 2);
                said = std::to_string(line->index());
            }
            said += '\n';
            if (::write(report.ends[1], said.data(), said.size()) < 0)
                ::_exit(1);
            char end = 0;
            // read returns 0 once every write end is closed, i.e. when the parent closes its end
            // or exits.
            while (::read(hold.ends[0], &end, 1) > 0) {
            }
        } catch (const std::exception& failure) {
            failed = failure.what() + std::string("\n");
        }
        // _exit skips atexit handlers and static destructors, so the child never runs the test
        // framework's teardown.
        if (::write(report.ends[1], failed.data(), failed.size()) < 0)
            ::_exit(1);
        ::_exit(0);
    }
    // The parent closes the ends it does not use, so a dead child shows as end of file in
    // read_line.
    report.close_end(1);
    hold.close_end(0);
    ASSERT_EQ(read_line(report.ends[0]), "0");

    PgStore store(db.connection_string());
    PgRunJournal journal(db.connection_string());
    SharedBatch batch(db.connection_string(), list, lines);
    store.next_number();
    {
        // While the child holds line 0, the next line is this harvester's.
        std::optional<SharedBatch::Line> line = batch.take_next();
        ASSERT_TRUE(line);
        EXPECT_EQ(line->index(), 1);
        harvest(store, journal, *line);
        line->done();
    }

    // The pid is kept for the holder_process check, because child.pid is cleared once the child is
    // reaped.
    const pid_t killed_pid = child.pid;
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    child.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Its lease runs out, as no one renews it.
    ASSERT_TRUE(db.connections_gone("killed_taker"));
    EXPECT_EQ(db.value("SELECT holder || ' ' || (holder_process = " + std::to_string(killed_pid)
                       + ")::text FROM harvester_batch_lines WHERE line = 0"),
              Value("harvester true"));
    ASSERT_TRUE(lease_ran_out(0));

    std::optional<SharedBatch::Line> taken_over = batch.take_next();
    ASSERT_TRUE(taken_over);
    EXPECT_EQ(taken_over->index(), 0);
    // The child's unended run is found with its 2 records, so this harvester continues that run
    // instead of starting a new one.
    const LineRun resumed = begin_line_run(journal, *taken_over);
    EXPECT_EQ(resumed.stored_before, 2u);
    store_records(store, resumed.id, taken_over->text(), resumed.stored_before);
    journal.set_run_state(resumed.id, RunState::ended);
    taken_over->done();
    // The Line is dropped before the next take, since the batch holds one line at a time.
    taken_over.reset();
    while (std::optional<SharedBatch::Line> line = batch.take_next()) {
        EXPECT_EQ(line->index(), 2);
        harvest(store, journal, *line);
        line->done();
    }

    // The child's two records and the third, under the child's run: one run for the line.
    const std::vector<JournalRecord> records = journal.stored_records(resumed.id);
    ASSERT_EQ(records.size(), records_per_line);
    for (std::size_t r = 0; r < records.size(); ++r)
        EXPECT_EQ(records[r].row.product_address, product_of(lines[0], r));
    EXPECT_EQ(db.value("SELECT count(*) FROM harvester_runs WHERE line = 0"), "1");
    EXPECT_EQ(db.value("SELECT count(DISTINCT Number) || ' of ' || count(*) FROM zevaro_com_base"),
              "9 of 9");
    EXPECT_EQ(line_states(batch.id()), (std::vector<Row>{{"0", "t"}, {"1", "t"}, {"2", "t"}}));
}

TEST_F(SharedBatchTest, TheSameListBytesJoinOneBatchAndOtherBytesMakeAnother)
{
    const std::vector<ByteString> lines = category_lines(4);
    const SharedBatch registered(db.connection_string(), list_of(lines), lines);
    std::vector<ByteString> more_lines = lines;
    more_lines.push_back("http://www.zevaro.com/tables.html");
    struct Case {
        const char* row;
        std::vector<ByteString> lines;
        std::string path;
        bool joins;
    };
    // A copy of the list on another machine lies at another path: the path is only noted.
    const std::vector<Case> cases = {
        {"the same path and bytes", lines, list_path, true},
        {"the same path, a line more", more_lines, list_path, false},
        {"the same bytes at another path", lines, "/home/other/categories.txt", true},
        {"an empty list", {}, list_path, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        SharedBatch batch(db.connection_string(), list_of(c.lines, c.path), c.lines);
        // Joining depends on the digest of the bytes alone; a different path with equal bytes
        // still joins.
        EXPECT_EQ(batch.id() == registered.id(), c.joins);
        EXPECT_EQ(db.value("SELECT count(*) FROM harvester_batch_lines WHERE batch = "
                           + std::to_string(batch.id())),
                  std::to_string(c.lines.size()));
        // A joined batch keeps the path it was registered with; a new batch notes its own path.
        // The empty list gets a batch with zero lines.
        EXPECT_EQ(db.rows("SELECT encode(list_path, 'escape'), list_sha256 FROM "
                          "harvester_batches WHERE id = "
                          + std::to_string(batch.id())),
                  (std::vector<Row>{{c.joins ? list_path : c.path, list_of(c.lines).sha256}}));
    }
    // Three batches: the registered one, the one with a line more, and the empty list's.
    EXPECT_EQ(db.value("SELECT count(*) FROM harvester_batches"), "3");

    // A batch whose every line is done is over: the same list started again is a new batch.
    SharedBatch finishing(db.connection_string(), list_of(lines), lines);
    ASSERT_EQ(finishing.id(), registered.id());
    while (std::optional<SharedBatch::Line> line = finishing.take_next())
        line->done();
    EXPECT_EQ(batch_state(registered.id()), "ended");
    SharedBatch again(db.connection_string(), list_of(lines), lines);
    EXPECT_NE(again.id(), registered.id());
    EXPECT_EQ(again.take_next()->index(), 0);
}

TEST_F(SharedBatchTest, ANameKeepsBatchesOfTheSameBytesApart)
{
    const std::vector<ByteString> lines = category_lines(3);
    const SharedBatch unnamed(db.connection_string(), list_of(lines), lines);
    const SharedBatch night(db.connection_string(), list_of(lines), lines, "night");
    struct Case {
        const char* row;
        std::string path;
        ByteString name;
        // The id of the batch expected to be joined; 0 means a new batch distinct from both named
        // and unnamed.
        std::int64_t joins;
    };
    const std::vector<Case> cases = {
        {"no name, at another path", "/srv/a/categories.txt", "", unnamed.id()},
        {"the same name, at another path", "/srv/b/categories.txt", "night", night.id()},
        {"a name in other letters", list_path, "Night", 0},
        {"a name of other bytes", list_path, "n\xE8ght", 0},
    };
    EXPECT_NE(unnamed.id(), night.id());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Only the name and the bytes decide joining; the path varies in every case.
        const SharedBatch batch(db.connection_string(), list_of(lines, c.path), lines, c.name);
        if (c.joins != 0) {
            EXPECT_EQ(batch.id(), c.joins);
        } else {
            EXPECT_NE(batch.id(), unnamed.id());
            EXPECT_NE(batch.id(), night.id());
        }
        EXPECT_EQ(db.value("SELECT count(*) FROM harvester_batch_lines WHERE batch = "
                           + std::to_string(batch.id())),
                  std::to_string(lines.size()));
    }
    // Only named batches have a row here, in order of batch id. Names are compared as bytes, so
    // "Night" and byte E8 each made their own batch; encode shows E8 as \350.
    EXPECT_EQ(db.rows("SELECT encode(name, 'escape') FROM harvester_batch_names ORDER BY batch"),
              (std::vector<Row>{{"night"}, {"Night"}, {"n\\350ght"}}));
}

TEST_F(SharedBatchTest, EveryByteOfALineComesBackUnchanged)
{
    ByteString every_byte;
    // All 256 byte values, NUL included, in one line.
    for (int byte = 0; byte <= 0xFF; ++byte)
        every_byte += static_cast<char>(byte);
    // The empty line, quote and SQL text, and backslash escapes must all return exactly as given,
    // in list order.
    const std::vector<ByteString> lines = {
        every_byte,    "\x98", "", "\xD1\xF2\xF3\xEB\xFC\xFF", "x'); DROP TABLE harvester_runs; --",
        "\\x41\\\\000"};
    SharedBatch batch(db.connection_string(), list_of(lines), lines);
    std::vector<ByteString> taken;
    while (std::optional<SharedBatch::Line> line = batch.take_next()) {
        EXPECT_EQ(line->index(), static_cast<std::int32_t>(taken.size()));
        taken.push_back(line->text());
        line->done();
    }
    EXPECT_EQ(taken, lines);
}

TEST_F(SharedBatchTest, ALeaseOutlivesADroppedConnectionAndTheLineIsNotedDoneOnANewOne)
{
    const std::vector<ByteString> lines = category_lines(2);
    SharedBatch dropped(db.named_connection("dropped_taker"), list_of(lines), lines);
    std::optional<SharedBatch::Line> line = dropped.take_next();
    ASSERT_TRUE(line);
    ASSERT_TRUE(db.end_connections("dropped_taker"));

    // The lease is the harvester's, not its connection's: nobody else takes the line.
    SharedBatch other(db.connection_string(), list_of(lines), lines);
    std::optional<SharedBatch::Line> next = other.take_next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->index(), 1);
    EXPECT_TRUE(line->done());
    EXPECT_TRUE(next->done());
    EXPECT_EQ(line_states(dropped.id()), (std::vector<Row>{{"0", "t"}, {"1", "t"}}));
    EXPECT_FALSE(dropped.take_next());
}

TEST_F(SharedBatchTest, ALeaseTakenOverIsNoLongerRenewedDoneOrCheckedAsHeld)
{
    const std::vector<ByteString> lines = category_lines(1);
    // A lease of 30 s, renewed after 10 s: not while the test runs.
    SharedBatch stalled(db.connection_string(), list_of(lines), lines);
    std::optional<SharedBatch::Line> line = stalled.take_next();
    ASSERT_TRUE(line);
    // A separate connection for the lease calls, apart from either batch's.
    PgConnection own;
    own.open(db.connection_string());
    // Checking a lease that is still held returns without throwing.
    check_line_lease(own, line->lease());
    // As a harvester stopped past its lease finds it: another took the line over.
    db.exec("UPDATE harvester_batch_lines SET lease_expires = clock_timestamp()");
    SharedBatch taker(db.connection_string(), list_of(lines), lines);
    std::optional<SharedBatch::Line> taken = taker.take_next();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->index(), 0);
    // Each take gets a new token, so the stalled holder's token no longer matches the row.
    EXPECT_NE(taken->lease().token, line->lease().token);

    // With a stale token, renewing returns false, checking throws LineLeaseLost, and done returns
    // false and leaves the line undone; only the new holder's done marks it.
    EXPECT_FALSE(renew_line_lease(own, line->lease(), std::chrono::seconds(30)));
    EXPECT_THROW(check_line_lease(own, line->lease()), LineLeaseLost);
    check_line_lease(own, taken->lease());
    EXPECT_FALSE(line->done());
    EXPECT_EQ(line_states(taker.id()), (std::vector<Row>{{"0", "f"}}));
    EXPECT_TRUE(taken->done());
    EXPECT_EQ(line_states(taker.id()), (std::vector<Row>{{"0", "t"}}));
}
