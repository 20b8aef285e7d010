/*
 * Keeps the harvest journal of runs, batches and their stored records in PostgreSQL and reads rows
 * back into JournalRun, JournalBatch and JournalRecord values. Each public operation except close
 * runs inside Impl::guarded, which connects on demand and drops a connection that broke. Look-ups
 * first ask has_tables and return nothing while the tables are absent; writes call make_tables
 * first. The tables_there flag caches that check for one connection and is cleared whenever the
 * connection is closed or reopened. Change notes go to a separate PgChangeNotes built from the
 * same connection string.
 */
#include "store/postgres/pg_run_journal.h"

#include "store/postgres/pg_change_notes.h"
#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_journal_tables.h"
#include "store/postgres/pg_record_files.h"

#include <array>
#include <optional>

namespace harvester {

namespace {

// name_of and state_named both assume that a RunState's underlying value is its index in this
// array, so the order here must follow the enumeration.
constexpr std::array<const char*, 4> state_names = {"running", "ended", "failed", "stopped"};

const char* name_of(RunState state)
{
    return state_names[static_cast<std::size_t>(state)];
}

// A linear search; any name not in the array, the empty one included, is read as running.
RunState state_named(const std::string& name)
{
    for (std::size_t i = 0; i < state_names.size(); ++i)
        if (name == state_names[i])
            return static_cast<RunState>(i);
    return RunState::running;
}

// A NULL whose type the server takes from where it stands.
const PgParameter null_value{};

// std::stoll throws on text that is not a number or that overflows 64 bits, so the column must
// hold integer text.
std::int64_t big_integer_of(const PGresult* result, int row, int column)
{
    return std::stoll(value_text(result, row, column));
}

std::int32_t integer_of(const PGresult* result, int row, int column)
{
    return std::stoi(value_text(result, row, column));
}

// A time as the journal in zevaro.mdb spells it: "2026-01-05T02:41:13Z". `column` is one of
// the journal's own names.
std::string utc_text(const char* column)
{
    // Gives SQL text to splice into a SELECT, not a value. The column is shifted to UTC before
    // formatting, so the text does not depend on the session's time zone, and a NULL column stays
    // NULL.
    return std::string("to_char(") + column
           + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
}

// What a run is selected as.
const std::string run_columns =
    "id, state, mode, " + utc_text("started") + ", " + utc_text("ended");

// Reads only row 0, in the column order of run_columns; every caller orders by id DESC with LIMIT
// 1, so that row is the run begun last.
std::optional<JournalRun> first_run(const PgResult& result)
{
    if (PQntuples(result.get()) == 0)
        return std::nullopt;
    return JournalRun{big_integer_of(result.get(), 0, 0),
                      state_named(value_text(result.get(), 0, 1)),
                      mode_named(value_text(result.get(), 0, 2)), value_text(result.get(), 0, 3),
                      value_text(result.get(), 0, 4)};
}

// What the stored records' entries are selected as: the row, the number, the entry, whether
// both fetches came whole, the sizes of the files, whether each fetch came whole, and whether
// the database holds the files with the sizes noted, the validators and the picture's addresses.
constexpr const char* record_columns =
    "records.product_address, records.name, records.summary, records.number, "
    "records.entry_order, records.page_fault IS NULL AND records.picture_fault IS NULL, "
    "records.page_size, records.picture_size, records.page_fault IS NULL, "
    "records.picture_fault IS NULL, (records.page_size IS NULL OR "
    "octet_length(files.page_copy) IS NOT DISTINCT FROM records.page_size) AND "
    "(records.picture_size IS NULL OR octet_length(files.picture) IS NOT DISTINCT FROM "
    "records.picture_size), records.page_etag, records.page_modified, records.picture_etag, "
    "records.picture_modified, records.picture_address, records.listing_picture";

// The files the database keeps of each entry's number, beside it (pg_record_files.h).
constexpr const char* files_join =
    " LEFT JOIN harvester_record_files AS files ON files.number = records.number";

// A size column; none for NULL.
std::optional<std::int64_t> size_of(const PgResult& result, int row, int column)
{
    // libpq reports NULL only through PQgetisnull (1 for NULL), so the check must come before the
    // text is parsed.
    if (PQgetisnull(result.get(), row, column) == 1)
        return std::nullopt;
    return big_integer_of(result.get(), row, column);
}

// The records a query of record_columns gives, in its order.
std::vector<JournalRecord> records_of(const PgResult& result)
{
    std::vector<JournalRecord> records;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        // The inner braces build the entry from columns 0 to 2 as raw bytes. Booleans arrive in
        // PostgreSQL's text form, "t" or "f", hence the comparisons with "t".
        records.push_back({{value_bytes(result.get(), row, 0), value_bytes(result.get(), row, 1),
                            value_bytes(result.get(), row, 2)},
                           integer_of(result.get(), row, 3),
                           big_integer_of(result.get(), row, 4),
                           value_text(result.get(), row, 5) == "t",
                           size_of(result, row, 6),
                           size_of(result, row, 7),
                           value_text(result.get(), row, 8) == "t",
                           value_text(result.get(), row, 9) == "t",
                           value_text(result.get(), row, 10) == "t"});
        JournalRecord& record = records.back();
        const auto text = [&](int column) { return value_text(result.get(), row, column); };
        // Keeps a NULL address apart from an empty one, which value_bytes alone could not do.
        const auto address = [&](int column) -> std::optional<ByteString> {
            if (PQgetisnull(result.get(), row, column) == 1)
                return std::nullopt;
            return value_bytes(result.get(), row, column);
        };
        record.page_validators = {text(11), text(12)};
        record.picture_validators = {text(13), text(14)};
        record.picture_address = address(15);
        record.listing_picture = address(16);
    }
    return records;
}

// Sends ROLLBACK straight through libpq and ignores the result, so that the exception being
// handled is the one the caller sees.
void roll_back_quietly(PgConnection& db)
{
    if (db.is_open())
        PgResult(PQexec(db.get(), "ROLLBACK"));
}

} // namespace

struct PgRunJournal::Impl {
    std::string connection_string;
    PgConnection db;
    // Reset along with every close or reopen, so the check and the column upgrades in has_tables
    // run again on a new connection.
    bool tables_there = false; // found on this connection

    void connect();
    // Connects where needed and runs `step`; a connection that broke on the way is let go.
    template <class Step>
    auto guarded(Step step);
    // For a look-up: whether there is anything to look in.
    bool has_tables();
    // For a write: the tables, made where missing.
    void make_tables();
    // `table` is one of the journal's own names, never outside input. An end is noted with its
    // time; a run or batch continued runs again, without one.
    void set_state(const char* table, std::int64_t id, RunState state);
    void set_mode(const char* table, std::int64_t id, RunMode mode);
};

void PgRunJournal::Impl::connect()
{
    if (db.is_open())
        return;
    // A handle that is no longer open is let go before opening, and tables_there is cleared with
    // it.
    db.close();
    tables_there = false;
    db.open(connection_string);
    require_utf8_database(db);
    // Whatever the server's default: several harvesters write the same batch's entry, and a
    // snapshot would fail a write that meets another's instead of waiting for it.
    db.exec_script("SET default_transaction_isolation = 'read committed'");
}

template <class Step>
auto PgRunJournal::Impl::guarded(Step step)
{
    // On any exception, a connection that is no longer open is dropped and the table check
    // forgotten; an open one, such as after a statement the server refused, is kept. The exception
    // is always rethrown, and the return type follows the step's.
    try {
        connect();
        return step();
    } catch (...) {
        if (!db.is_open()) {
            db.close();
            tables_there = false;
        }
        throw;
    }
}

bool PgRunJournal::Impl::has_tables()
{
    // Only a true answer is cached; while the tables are missing, each call asks again, so tables
    // that another harvester makes later are found.
    if (!tables_there) {
        tables_there = journal_tables_exist(db);
        // Tables made by an earlier version get the columns they lack, and the table of the
        // records' files, once per connection.
        if (tables_there) {
            add_missing_journal_columns(db);
            add_missing_pg_record_files(db);
        }
    }
    return tables_there;
}

void PgRunJournal::Impl::make_tables()
{
    if (has_tables())
        return;
    // The statements after the lock read what was committed while it waited.
    db.exec("BEGIN");
    try {
        make_missing_journal_tables(db);
        db.exec("COMMIT");
    } catch (...) {
        roll_back_quietly(db);
        throw;
    }
    // Tables of an earlier version that were there already.
    add_missing_journal_columns(db);
    tables_there = true;
}

void PgRunJournal::Impl::set_state(const char* table, std::int64_t id, RunState state)
{
    guarded([&] {
        make_tables();
        // $1 serves twice. Example: running sets ended to NULL, for a run continued; ended, failed
        // or stopped set it to now().
        db.exec(std::string("UPDATE ") + table
                    + " SET state = $1, ended = CASE WHEN $1 = 'running' THEN NULL ELSE now() "
                      "END WHERE id = $2",
                {PgParameter::text(name_of(state)), PgParameter::big_integer(id)});
    });
}

void PgRunJournal::Impl::set_mode(const char* table, std::int64_t id, RunMode mode)
{
    guarded([&] {
        make_tables();
        db.exec(std::string("UPDATE ") + table + " SET mode = $1 WHERE id = $2",
                {PgParameter::text(name_of(mode)), PgParameter::big_integer(id)});
    });
}

// impl_ is declared before changes_, so it copies connection_string before changes_ moves it away;
// reordering those members would leave Impl an empty string.
PgRunJournal::PgRunJournal(std::string connection_string)
    : impl_(new Impl{connection_string, {}, false}),
      changes_(std::make_unique<PgChangeNotes>(std::move(connection_string)))
{
}

PgRunJournal::~PgRunJournal() = default;

std::optional<JournalRun> PgRunJournal::last_run_of(const ByteString& address)
{
    Impl& journal = *impl_;
    return journal.guarded([&]() -> std::optional<JournalRun> {
        if (!journal.has_tables())
            return std::nullopt;
        // No tables and no matching run both give nullopt.
        return first_run(journal.db.exec("SELECT " + run_columns
                                             + " FROM harvester_runs WHERE address = $1 ORDER "
                                               "BY id DESC LIMIT 1",
                                         {PgParameter::bytes(address)}));
    });
}

std::optional<JournalRun> PgRunJournal::run_of_batch_line(std::int64_t batch, std::int32_t line)
{
    Impl& journal = *impl_;
    return journal.guarded([&]() -> std::optional<JournalRun> {
        if (!journal.has_tables())
            return std::nullopt;
        // The latest run noted for that line of that batch; each call goes to harvester_runs.
        return first_run(
            journal.db.exec("SELECT " + run_columns
                                + " FROM harvester_runs WHERE batch = $1 AND line = $2 ORDER BY "
                                  "id DESC LIMIT 1",
                            {PgParameter::big_integer(batch), PgParameter::integer(line)}));
    });
}

std::vector<JournalRecord> PgRunJournal::stored_records(std::int64_t run)
{
    Impl& journal = *impl_;
    return journal.guarded([&]() -> std::vector<JournalRecord> {
        if (!journal.has_tables())
            return {};
        // The LEFT JOIN keeps records without a files row. A record with a first_entry sorts by
        // it, and any other by its own entry_order.
        return records_of(
            journal.db.exec(std::string("SELECT ") + record_columns
                                + " FROM harvester_run_records AS records" + files_join
                                + " WHERE records.run = $1 ORDER BY coalesce(records.first_entry, "
                                  "records.entry_order)",
                            {PgParameter::big_integer(run)}));
    });
}

std::vector<JournalRecord> PgRunJournal::stored_records_of(const ByteString& address)
{
    Impl& journal = *impl_;
    return journal.guarded([&]() -> std::vector<JournalRecord> {
        if (!journal.has_tables())
            return {};
        // The records of all runs of the address come as one list in the coalesce order, not
        // grouped by run.
        return records_of(journal.db.exec(
            std::string("SELECT ") + record_columns
                + " FROM harvester_run_records AS records JOIN harvester_runs AS runs "
                  "ON records.run = runs.id"
                + files_join
                + " WHERE runs.address = $1 ORDER BY "
                  "coalesce(records.first_entry, records.entry_order)",
            {PgParameter::bytes(address)}));
    });
}

std::optional<JournalBatch> PgRunJournal::last_batch_of(const std::string& list_path)
{
    Impl& journal = *impl_;
    return journal.guarded([&]() -> std::optional<JournalBatch> {
        if (!journal.has_tables())
            return std::nullopt;
        // list_path is sent as bytes, and the columns are read by position 0 to 6 below.
        const PgResult result = journal.db.exec(
            "SELECT id, list_sha256, state, next_line, mode, " + utc_text("started") + ", "
                + utc_text("ended")
                + " FROM harvester_batches WHERE list_path = $1 ORDER BY id DESC LIMIT 1",
            {PgParameter::bytes(list_path)});
        if (PQntuples(result.get()) == 0)
            return std::nullopt;
        return JournalBatch{big_integer_of(result.get(), 0, 0),
                            value_text(result.get(), 0, 1),
                            state_named(value_text(result.get(), 0, 2)),
                            integer_of(result.get(), 0, 3),
                            mode_named(value_text(result.get(), 0, 4)),
                            value_text(result.get(), 0, 5),
                            value_text(result.get(), 0, 6)};
    });
}

std::int64_t PgRunJournal::begin_run(const ByteString& address, const BatchLine* in_batch,
                                     RunMode mode)
{
    Impl& journal = *impl_;
    return journal.guarded([&] {
        journal.make_tables();
        // Without in_batch, all four batch columns are NULL together; RETURNING gives the one row
        // read at row 0, column 0.
        const PgResult result =
            journal.db.exec("INSERT INTO harvester_runs (address, batch, line, list_path, "
                            "list_sha256, mode, state) VALUES ($1, $2, $3, $4, $5, $6, "
                            "'running') RETURNING id",
                            {PgParameter::bytes(address),
                             in_batch ? PgParameter::big_integer(in_batch->batch) : null_value,
                             in_batch ? PgParameter::integer(in_batch->line) : null_value,
                             in_batch ? PgParameter::bytes(in_batch->list.path) : null_value,
                             in_batch ? PgParameter::text(in_batch->list.sha256) : null_value,
                             PgParameter::text(name_of(mode))});
        return big_integer_of(result.get(), 0, 0);
    });
}

void PgRunJournal::set_run_state(std::int64_t run, RunState state)
{
    impl_->set_state("harvester_runs", run, state);
}

void PgRunJournal::set_run_mode(std::int64_t run, RunMode mode)
{
    impl_->set_mode("harvester_runs", run, mode);
}

std::int64_t PgRunJournal::begin_batch(const ListFile& list, RunMode mode)
{
    Impl& journal = *impl_;
    return journal.guarded([&] {
        journal.make_tables();
        // Unlike a shared batch's entry, this one always carries a mode.
        return insert_pg_batch(journal.db, list, mode);
    });
}

void PgRunJournal::set_batch_next_line(std::int64_t batch, std::int32_t next_line)
{
    Impl& journal = *impl_;
    journal.guarded([&] {
        journal.make_tables();
        // Like every write here, this commits at once, outside any transaction.
        journal.db.exec("UPDATE harvester_batches SET next_line = $1 WHERE id = $2",
                        {PgParameter::integer(next_line), PgParameter::big_integer(batch)});
    });
}

void PgRunJournal::set_batch_state(std::int64_t batch, RunState state)
{
    impl_->set_state("harvester_batches", batch, state);
}

void PgRunJournal::set_batch_mode(std::int64_t batch, RunMode mode)
{
    impl_->set_mode("harvester_batches", batch, mode);
}

void PgRunJournal::close()
{
    // Bypasses guarded: the connection is just let go, and the next operation's connect opens a
    // new one.
    impl_->db.close();
    impl_->tables_there = false;
    changes_->close();
}

std::int64_t insert_pg_batch(PgConnection& db, const ListFile& list, std::optional<RunMode> mode)
{
    // Makes no tables and opens no transaction, so both are the caller's. A missing mode becomes a
    // NULL typed as text, unlike null_value, whose type the server chooses.
    const PgResult result =
        db.exec("INSERT INTO harvester_batches (list_path, list_sha256, mode, "
                "state) VALUES ($1, $2, $3, 'running') RETURNING id",
                {PgParameter::bytes(list.path), PgParameter::text(list.sha256),
                 mode ? PgParameter::text(name_of(*mode)) : PgParameter::null_text()});
    return big_integer_of(result.get(), 0, 0);
}

} // namespace harvester
