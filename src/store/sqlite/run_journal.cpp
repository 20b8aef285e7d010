/*
 * Keeps the harvester's journal in the same SQLite file as the product table: runs, batches of
 * runs from a list file, one entry per stored record, and change lines. Every statement runs on
 * the store's own connection. Writes go through tables, which calls make_tables first; reads go
 * through tables_to_read, which gives none or an empty list while the file has no journal and
 * otherwise adds missing columns first. write_journal_row and rewrite_journal_row take the
 * connection and run inside the caller's transaction, so an entry commits with its record. Start
 * and end times come from SQLite's clock as UTC text.
 */
#include "store/sqlite/run_journal.h"

#include "store/sqlite/change_notes.h"
#include "store/sqlite/journal_tables.h"
#include "store/sqlite/sqlite_handles.h"

#include <string>
#include <utility>

namespace harvester {

namespace {

// Spliced into statements as SQL, not bound, so SQLite evaluates it when each statement runs; it
// yields seconds in ISO 8601 form ending in Z.
constexpr const char* now_utc = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

// A note takes two parameters: the size at `parameter` and the SHA-256 text at `parameter + 1`;
// SQLITE_TRANSIENT makes SQLite copy the text at once.
void bind_note(const Statement& statement, int parameter, const std::optional<FileNote>& note)
{
    if (!note)
        return; // no file: both stay NULL
    sqlite3_bind_int64(statement.get(), parameter, note->size);
    sqlite3_bind_text(statement.get(), parameter + 1, note->sha256.c_str(), -1, SQLITE_TRANSIENT);
}

// The size noted in column `column`; none for NULL.
std::optional<std::int64_t> column_size(const Statement& statement, int column)
{
    // A NULL size, which is what bind_note leaves when there is no note, is kept apart from a file
    // of size 0.
    if (sqlite3_column_type(statement.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(statement.get(), column);
}

// `table` is one of the journal's own names, never outside input. An end is noted with its
// time; a run or batch continued runs again, without one.
void set_state(Connection& db, const char* table, std::int64_t id, RunState state)
{
    // ?1 is used twice: it is written as the state, and it also decides ended, which is cleared
    // for 'running' and stamped with now_utc for any other state; SQLITE_STATIC below means
    // name_of's text must outlive the statement.
    const Statement update = db.prepare(std::string("UPDATE ") + table
                                        + " SET state = ?1, ended = CASE WHEN ?1 = 'running' "
                                          "THEN NULL ELSE "
                                        + now_utc + " END WHERE id = ?2");
    sqlite3_bind_text(update.get(), 1, name_of(state), -1, SQLITE_STATIC);
    sqlite3_bind_int64(update.get(), 2, id);
    step_done(db, update);
}

void set_mode(Connection& db, const char* table, std::int64_t id, RunMode mode)
{
    const Statement update =
        db.prepare(std::string("UPDATE ") + table + " SET mode = ?1 WHERE id = ?2");
    sqlite3_bind_text(update.get(), 1, name_of(mode), -1, SQLITE_STATIC);
    sqlite3_bind_int64(update.get(), 2, id);
    step_done(db, update);
}

std::string column_text(const Statement& statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement.get(), column);
    // A NULL column, such as ended while a run is running, reads as an empty string.
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// What a run is selected as.
constexpr const char* run_columns = "id, state, mode, started, ended";

std::optional<JournalRun> first_run(Connection& db, const Statement& query)
{
    const StatementUse use(query);
    // Reads the columns in run_columns order; none when the query yields no row.
    if (!first_row(db, query))
        return std::nullopt;
    return JournalRun{sqlite3_column_int64(query.get(), 0),
                      state_named(sqlite3_column_text(query.get(), 1)),
                      mode_named(column_text(query, 2)), column_text(query, 3),
                      column_text(query, 4)};
}

} // namespace

RowIdentity RowIdentity::of(const ByteString& product_address, const ByteString& name,
                            const ByteString& summary)
{
    // A row known by its product address is identified by that address alone, with name and
    // summary left empty; name and summary identify it only when it has no address.
    if (!product_address.empty())
        return {product_address, {}, {}};
    return {{}, name, summary};
}

Connection& RunJournal::tables()
{
    // make_tables runs before every write, on the connection the store opens and checks as for an
    // append.
    Connection& db = store_.connection();
    make_tables(db);
    return db;
}

// For a look-up: the connection with its columns, or null while the file holds no journal.
Connection* RunJournal::tables_to_read()
{
    Connection& db = store_.connection();
    // A look-up makes no tables, so it leaves a file without a journal as it is.
    if (!journal_tables_in(db))
        return nullptr;
    add_missing_columns(db);
    return &db;
}

std::optional<JournalRun> RunJournal::last_run_of(const ByteString& address)
{
    Connection* db = tables_to_read();
    if (db == nullptr)
        return std::nullopt;
    // The run with the highest id among the address's runs.
    const Statement query = db->prepare(std::string("SELECT ") + run_columns
                                        + " FROM harvester_runs WHERE address = ?1 ORDER BY id "
                                          "DESC LIMIT 1");
    bind_bytes(query, 1, address);
    return first_run(*db, query);
}

std::optional<JournalRun> RunJournal::run_of_batch_line(std::int64_t batch, std::int32_t line)
{
    Connection* db = tables_to_read();
    if (db == nullptr)
        return std::nullopt;
    const Statement query = db->prepare(std::string("SELECT ") + run_columns
                                        + " FROM harvester_runs WHERE batch = ?1 AND line = ?2 "
                                          "ORDER BY id DESC LIMIT 1");
    sqlite3_bind_int64(query.get(), 1, batch);
    sqlite3_bind_int(query.get(), 2, line);
    return first_run(*db, query);
}

namespace {

void bind_text(const Statement& statement, int parameter, const std::string& text)
{
    // An empty text is left unbound and so stays NULL on a freshly prepared statement;
    // SQLITE_TRANSIENT copies the bytes.
    if (!text.empty())
        sqlite3_bind_text(statement.get(), parameter, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
}

// Binds an entry's values as parameters 1 to 17: run, number, the row, the notes and faults, the
// validators and the picture's addresses.
void bind_journal_row(const Statement& statement, const JournalRow& row)
{
    // Parameter numbers follow the inserts' column lists: 6 and 7 are the page copy's size and
    // SHA-256, 8 and 9 the picture's, 10 and 11 the faults, and 12 to 17 later_entry_columns in
    // order.
    sqlite3_bind_int64(statement.get(), 1, row.run);
    sqlite3_bind_int(statement.get(), 2, row.number);
    // An empty address is left unbound, so an entry identified by name and summary stores no
    // address.
    if (!row.row.product_address.empty())
        bind_bytes(statement, 3, row.row.product_address);
    bind_bytes(statement, 4, row.row.name);
    bind_bytes(statement, 5, row.row.summary);
    bind_note(statement, 6, row.page_copy);
    bind_note(statement, 8, row.picture);
    bind_text(statement, 10, row.page_fault);
    bind_text(statement, 11, row.picture_fault);
    bind_text(statement, 12, row.page_validators.etag);
    bind_text(statement, 13, row.page_validators.last_modified);
    bind_text(statement, 14, row.picture_validators.etag);
    bind_text(statement, 15, row.picture_validators.last_modified);
    bind_bytes(statement, 16, row.picture_address);
    bind_bytes(statement, 17, row.listing_picture);
}

// The columns an entry's validators and picture addresses are written to, after the faults.
constexpr const char* later_entry_columns =
    "page_etag, page_modified, picture_etag, picture_modified, picture_address, listing_picture";

std::optional<ByteString> column_optional_bytes(const Statement& statement, int column)
{
    // NULL becomes none, so an absent address stays apart from an empty one.
    if (sqlite3_column_type(statement.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return column_bytes(statement, column);
}

// What the stored records' entries are selected as: the row, the number, the entry's rowid,
// whether both fetches came whole, the sizes of the files, whether each fetch came whole, the
// validators and the picture's addresses.
constexpr const char* record_columns =
    "records.product_address, records.name, records.summary, records.number, records.rowid, "
    "records.page_fault IS NULL AND records.picture_fault IS NULL, records.page_size, "
    "records.picture_size, records.page_fault IS NULL, records.picture_fault IS NULL, "
    "records.page_etag, records.page_modified, records.picture_etag, records.picture_modified, "
    "records.picture_address, records.listing_picture";

// The records a query of record_columns gives, in its order.
std::vector<JournalRecord> records_of(Connection& db, const Statement& query)
{
    // Reads each row by the positions of record_columns: 0 to 2 are the row identity, 3 the
    // number, 4 the entry's rowid, 5 to 9 the completeness and sizes, and 10 to 15 the validators
    // and picture addresses.
    std::vector<JournalRecord> records;
    const StatementUse use(query);
    int result;
    while ((result = sqlite3_step(query.get())) == SQLITE_ROW) {
        records.push_back({{column_bytes(query, 0), column_bytes(query, 1), column_bytes(query, 2)},
                           sqlite3_column_int(query.get(), 3),
                           sqlite3_column_int64(query.get(), 4),
                           sqlite3_column_int(query.get(), 5) != 0,
                           column_size(query, 6),
                           column_size(query, 7),
                           sqlite3_column_int(query.get(), 8) != 0,
                           sqlite3_column_int(query.get(), 9) != 0});
        // The validators and addresses are set on the pushed record after it is built from the
        // first eight values.
        JournalRecord& record = records.back();
        record.page_validators = {column_text(query, 10), column_text(query, 11)};
        record.picture_validators = {column_text(query, 12), column_text(query, 13)};
        record.picture_address = column_optional_bytes(query, 14);
        record.listing_picture = column_optional_bytes(query, 15);
    }
    if (result != SQLITE_DONE)
        db.fail();
    return records;
}

} // namespace

// A record rewritten keeps the place it was first stored at: rows are matched to records in the
// order they were first stored.
constexpr const char* in_stored_order = " ORDER BY coalesce(records.first_entry, records.rowid)";

std::vector<JournalRecord> RunJournal::stored_records(std::int64_t run_id)
{
    Connection* db = tables_to_read();
    if (db == nullptr)
        return {};
    // Example of the order: entries 5, 6 and 7, where 6 was rewritten as entry 20 holding
    // first_entry 6, come back as 5, 20, 7.
    const Statement query = db->prepare(
        std::string("SELECT ") + record_columns
        + " FROM harvester_run_records AS records WHERE records.run = ?1" + in_stored_order);
    sqlite3_bind_int64(query.get(), 1, run_id);
    return records_of(*db, query);
}

std::vector<JournalRecord> RunJournal::stored_records_of(const ByteString& address)
{
    Connection* db = tables_to_read();
    if (db == nullptr)
        return {};
    // Joins each entry to its run, so the entries of every run made for the address come back, in
    // stored order.
    const Statement query = db->prepare(
        std::string("SELECT ") + record_columns
        + " FROM harvester_run_records AS records JOIN harvester_runs AS runs ON records.run = "
          "runs.id WHERE runs.address = ?1"
        + in_stored_order);
    bind_bytes(query, 1, address);
    return records_of(*db, query);
}

std::optional<JournalBatch> RunJournal::last_batch_of(const std::string& list_path)
{
    Connection* db = tables_to_read();
    if (db == nullptr)
        return std::nullopt;
    // The batch begun last for the list path, by highest id.
    const Statement query =
        db->prepare("SELECT id, list_sha256, state, next_line, mode, started, ended FROM "
                    "harvester_batches WHERE list_path = ?1 ORDER BY id DESC LIMIT 1");
    bind_bytes(query, 1, list_path);
    const StatementUse use(query);
    if (!first_row(*db, query))
        return std::nullopt;
    return JournalBatch{sqlite3_column_int64(query.get(), 0),
                        column_text(query, 1),
                        state_named(sqlite3_column_text(query.get(), 2)),
                        sqlite3_column_int(query.get(), 3),
                        mode_named(column_text(query, 4)),
                        column_text(query, 5),
                        column_text(query, 6)};
}

std::int64_t RunJournal::begin_run(const ByteString& address, const BatchLine* in_batch,
                                   RunMode mode)
{
    Connection& db = tables();
    const Statement insert = db.prepare(std::string("INSERT INTO harvester_runs (address, batch, "
                                                    "line, list_path, list_sha256, mode, "
                                                    "started, state) VALUES (?1, ?2, ?3, ?4, ?5, "
                                                    "?6, ")
                                        + now_utc + ", 'running')");
    bind_bytes(insert, 1, address);
    sqlite3_bind_text(insert.get(), 6, name_of(mode), -1, SQLITE_STATIC);
    // A run outside a batch leaves batch, line, list path and list SHA-256 unbound, so they are
    // NULL in the new row.
    if (in_batch != nullptr) {
        sqlite3_bind_int64(insert.get(), 2, in_batch->batch);
        sqlite3_bind_int(insert.get(), 3, in_batch->line);
        bind_bytes(insert, 4, in_batch->list.path);
        sqlite3_bind_text(insert.get(), 5, in_batch->list.sha256.c_str(), -1, SQLITE_TRANSIENT);
    }
    step_done(db, insert);
    // The new run's id is the rowid just inserted on this connection, read right after the step.
    return sqlite3_last_insert_rowid(db.get());
}

void RunJournal::set_run_state(std::int64_t run_id, RunState state)
{
    set_state(tables(), "harvester_runs", run_id, state);
}

void RunJournal::set_run_mode(std::int64_t run_id, RunMode mode)
{
    set_mode(tables(), "harvester_runs", run_id, mode);
}

std::int64_t RunJournal::begin_batch(const ListFile& list, RunMode mode)
{
    Connection& db = tables();
    const Statement insert =
        db.prepare(std::string("INSERT INTO harvester_batches (list_path, list_sha256, mode, "
                               "started, state) VALUES (?1, ?2, ?3, ")
                   + now_utc + ", 'running')");
    bind_bytes(insert, 1, list.path);
    sqlite3_bind_text(insert.get(), 2, list.sha256.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 3, name_of(mode), -1, SQLITE_STATIC);
    step_done(db, insert);
    return sqlite3_last_insert_rowid(db.get());
}

void RunJournal::set_batch_next_line(std::int64_t batch, std::int32_t next_line)
{
    Connection& db = tables();
    // next_line is where a continued batch picks up; each call overwrites it.
    const Statement update =
        db.prepare("UPDATE harvester_batches SET next_line = ?1 WHERE id = ?2");
    sqlite3_bind_int(update.get(), 1, next_line);
    sqlite3_bind_int64(update.get(), 2, batch);
    step_done(db, update);
}

void RunJournal::set_batch_state(std::int64_t batch, RunState state)
{
    set_state(tables(), "harvester_batches", batch, state);
}

void RunJournal::set_batch_mode(std::int64_t batch, RunMode mode)
{
    set_mode(tables(), "harvester_batches", batch, mode);
}

void RunJournal::note_changes(const std::vector<ChangeLine>& lines)
{
    note_change_lines(tables(), lines);
}

std::vector<std::int32_t> RunJournal::gone_numbers()
{
    Connection* db = tables_to_read();
    // Without journal tables no number is gone, and the list is empty.
    return db != nullptr ? harvester::gone_numbers(*db) : std::vector<std::int32_t>();
}

std::vector<ChangeLine> RunJournal::changes(const ChangeRange& range)
{
    Connection* db = tables_to_read();
    return db != nullptr ? read_change_lines(*db, range) : std::vector<ChangeLine>();
}

void write_journal_row(Connection& db, Statement& insert, const JournalRow& row)
{
    // `insert` is the caller's statement: it is prepared on the first call and reused on later
    // ones, so a run of appends prepares it once. The entry's change lines follow on the same
    // connection.
    if (!insert)
        insert = db.prepare(
            std::string("INSERT INTO harvester_run_records (run, number, product_address, name, "
                        "summary, page_size, page_sha256, picture_size, picture_sha256, "
                        "page_fault, picture_fault, ")
            + later_entry_columns
            + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
              "?17)");
    bind_journal_row(insert, row);
    step_done(db, insert);
    write_change_lines(db, row);
}

// The new entry takes the old one's place after every entry written before it, so that the
// journal's latest entries are those of the run that wrote last, mended ones included (what
// --run last and --batch last find), and keeps the place the record was first stored at in
// first_entry.
void rewrite_journal_row(Connection& db, std::int64_t entry, const JournalRow& row)
{
    // The new entry copies first_entry from the old one, or takes the old rowid when the old entry
    // was itself the first; entry 6 rewritten becomes, say, 20 with first_entry 6, and rewritten
    // again 25 with first_entry still 6. When no entry has rowid `entry`, the SELECT gives no row
    // and nothing is inserted.
    const Statement insert = db.prepare(
        std::string("INSERT INTO harvester_run_records (run, number, product_address, name, "
                    "summary, page_size, page_sha256, picture_size, picture_sha256, page_fault, "
                    "picture_fault, ")
        + later_entry_columns
        + ", first_entry) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
          "?15, ?16, ?17, coalesce(first_entry, rowid) FROM harvester_run_records WHERE rowid = "
          "?18");
    bind_journal_row(insert, row);
    sqlite3_bind_int64(insert.get(), 18, entry);
    step_done(db, insert);
    // Deleted only after the insert, which reads first_entry and the rowid from this row.
    const Statement remove = db.prepare("DELETE FROM harvester_run_records WHERE rowid = ?1");
    sqlite3_bind_int64(remove.get(), 1, entry);
    step_done(db, remove);
    write_change_lines(db, row);
}

} // namespace harvester
