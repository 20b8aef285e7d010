#include "store/sqlite/run_journal.h"

#include "store/file_names.h"
#include "store/sqlite/sqlite_handles.h"
#include "store/sqlite/table_columns.h"

#include <algorithm>
#include <array>
#include <sys/stat.h>
#include <utility>

namespace harvester {

namespace {

// The records' entries carry no index: they are read only when a run continues, while an index
// would add a page to every record's commit.
constexpr const char* journal_schema = R"sql(
CREATE TABLE IF NOT EXISTS harvester_batches (
    id INTEGER PRIMARY KEY,
    list_path BLOB NOT NULL,
    list_sha256 TEXT NOT NULL,
    started TEXT NOT NULL,
    state TEXT NOT NULL,
    next_line INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS harvester_batches_by_path ON harvester_batches (list_path);
CREATE TABLE IF NOT EXISTS harvester_runs (
    id INTEGER PRIMARY KEY,
    address BLOB NOT NULL,
    batch INTEGER REFERENCES harvester_batches (id),
    line INTEGER,
    list_path BLOB,
    list_sha256 TEXT,
    started TEXT NOT NULL,
    state TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS harvester_runs_by_address ON harvester_runs (address);
CREATE INDEX IF NOT EXISTS harvester_runs_by_batch ON harvester_runs (batch, line);
CREATE TABLE IF NOT EXISTS harvester_run_records (
    run INTEGER NOT NULL REFERENCES harvester_runs (id),
    number INTEGER NOT NULL,
    product_address BLOB,
    name BLOB,
    summary BLOB,
    page_size INTEGER,
    page_sha256 TEXT,
    picture_size INTEGER,
    picture_sha256 TEXT,
    page_fault TEXT,
    picture_fault TEXT
);
)sql";

// The notes of a record's files and of what was wrong with their fetches, which a journal made
// before they were kept lacks; NULL in the entries of that time. A fault is NULL for a file that
// came whole.
constexpr std::array<std::pair<const char*, const char*>, 6> note_columns = {{
    {"page_size", "INTEGER"},
    {"page_sha256", "TEXT"},
    {"picture_size", "INTEGER"},
    {"picture_sha256", "TEXT"},
    {"page_fault", "TEXT"},
    {"picture_fault", "TEXT"},
}};

constexpr const char* now_utc = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

constexpr std::array<const char*, 4> state_names = {"running", "ended", "failed", "stopped"};

const char* name_of(RunState state)
{
    return state_names[static_cast<std::size_t>(state)];
}

RunState state_named(const unsigned char* name)
{
    const std::string text = name != nullptr ? reinterpret_cast<const char*>(name) : "";
    for (std::size_t i = 0; i < state_names.size(); ++i)
        if (text == state_names[i])
            return static_cast<RunState>(i);
    return RunState::running;
}

void bind_bytes(const Statement& statement, int parameter, const std::string& bytes)
{
    sqlite3_bind_blob(statement.get(), parameter, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
}

ByteString column_bytes(const Statement& statement, int column)
{
    const void* bytes = sqlite3_column_blob(statement.get(), column);
    const int size = sqlite3_column_bytes(statement.get(), column);
    return bytes != nullptr
               ? ByteString(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
               : ByteString();
}

// Steps a statement that returns no rows.
void run(Connection& db, const Statement& statement)
{
    const StatementUse use(statement);
    if (sqlite3_step(statement.get()) != SQLITE_DONE)
        db.fail();
}

void exec(Connection& db, const std::string& sql)
{
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        db.fail();
}

// A journal made before the notes were kept gets their columns; its entries stay as they are.
void add_note_columns(Connection& db)
{
    const std::vector<TableColumn> columns = read_table_columns(db, "harvester_run_records");
    for (const auto& [name, type] : note_columns) {
        const bool there = std::any_of(columns.begin(), columns.end(),
                                       [&](const TableColumn& c) { return c.name == name; });
        if (!there)
            exec(db,
                 std::string("ALTER TABLE harvester_run_records ADD COLUMN ") + name + " " + type);
    }
}

void make_tables(Connection& db)
{
    exec(db, journal_schema);
    add_note_columns(db);
}

void bind_note(const Statement& statement, int parameter, const std::optional<FileNote>& note)
{
    if (!note)
        return; // no file: both stay NULL
    sqlite3_bind_int64(statement.get(), parameter, note->size);
    sqlite3_bind_text(statement.get(), parameter + 1, note->sha256.c_str(), -1, SQLITE_TRANSIENT);
}

// The note of columns `column` (size) and `column` + 1 (digest); none for NULL.
std::optional<std::int64_t> column_size(const Statement& statement, int column)
{
    if (sqlite3_column_type(statement.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(statement.get(), column);
}

std::optional<FileNote> column_note(const Statement& statement, int column)
{
    if (sqlite3_column_type(statement.get(), column) == SQLITE_NULL)
        return std::nullopt;
    const unsigned char* sha = sqlite3_column_text(statement.get(), column + 1);
    return FileNote{sqlite3_column_int64(statement.get(), column),
                    sha != nullptr ? reinterpret_cast<const char*>(sha) : ""};
}

// What is wrong with the file at `path` against `noted`; empty when it is whole.
std::string damage_of(const ByteString& path, const FileNote& noted)
{
    std::optional<FileNote> found;
    try {
        found = note_of_file(path);
    } catch (const std::exception& failure) {
        return failure.what();
    }
    if (!found)
        return "missing";
    if (found->size != noted.size)
        return std::to_string(found->size) + " bytes, journal " + std::to_string(noted.size);
    if (found->sha256 != noted.sha256)
        return "another digest";
    return {};
}

// `table` is one of the journal's own names, never outside input.
void set_state(Connection& db, const char* table, std::int64_t id, RunState state)
{
    const Statement update =
        db.prepare(std::string("UPDATE ") + table + " SET state = ?1 WHERE id = ?2");
    sqlite3_bind_text(update.get(), 1, name_of(state), -1, SQLITE_STATIC);
    sqlite3_bind_int64(update.get(), 2, id);
    run(db, update);
}

// Steps a query to its first row: false when it has none.
bool first_row(Connection& db, const Statement& query)
{
    const int result = sqlite3_step(query.get());
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        db.fail();
    return result == SQLITE_ROW;
}

std::optional<JournalRun> first_run(Connection& db, const Statement& query)
{
    const StatementUse use(query);
    if (!first_row(db, query))
        return std::nullopt;
    return JournalRun{sqlite3_column_int64(query.get(), 0),
                      state_named(sqlite3_column_text(query.get(), 1))};
}

bool journal_tables_in(Connection& db)
{
    const Statement query =
        db.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                   "('harvester_batches', 'harvester_runs', 'harvester_run_records')");
    const StatementUse use(query);
    if (sqlite3_step(query.get()) != SQLITE_ROW)
        db.fail();
    return sqlite3_column_int(query.get(), 0) == 3;
}

// The run, or the batch, of the latest record entry that has one: the entries are appended in
// the order their records were stored.
constexpr const char* latest_run =
    "SELECT run FROM harvester_run_records ORDER BY rowid DESC LIMIT 1";
constexpr const char* latest_batch =
    "SELECT r.batch FROM harvester_run_records AS e JOIN harvester_runs AS r ON r.id = e.run "
    "WHERE r.batch IS NOT NULL ORDER BY e.rowid DESC LIMIT 1";
constexpr const char* numbers_of_run =
    "SELECT number FROM harvester_run_records WHERE run = ?1 ORDER BY rowid";
constexpr const char* numbers_of_batch =
    "SELECT number FROM harvester_run_records WHERE run IN "
    "(SELECT id FROM harvester_runs WHERE batch = ?1) ORDER BY rowid";

} // namespace

RowIdentity RowIdentity::of(const ByteString& product_address, const ByteString& name,
                            const ByteString& summary)
{
    if (!product_address.empty())
        return {product_address, {}, {}};
    return {{}, name, summary};
}

Connection& RunJournal::tables()
{
    Connection& db = store_.connection();
    make_tables(db);
    return db;
}

std::optional<JournalRun> RunJournal::last_run_of(const ByteString& address)
{
    Connection& db = store_.connection();
    if (!journal_tables_in(db))
        return std::nullopt;
    const Statement query = db.prepare(
        "SELECT id, state FROM harvester_runs WHERE address = ?1 ORDER BY id DESC LIMIT 1");
    bind_bytes(query, 1, address);
    return first_run(db, query);
}

std::optional<JournalRun> RunJournal::run_of_batch_line(std::int64_t batch, std::int32_t line)
{
    Connection& db = store_.connection();
    if (!journal_tables_in(db))
        return std::nullopt;
    const Statement query = db.prepare("SELECT id, state FROM harvester_runs WHERE batch = ?1 AND "
                                       "line = ?2 ORDER BY id DESC LIMIT 1");
    sqlite3_bind_int64(query.get(), 1, batch);
    sqlite3_bind_int(query.get(), 2, line);
    return first_run(db, query);
}

namespace {

// Binds an entry's values as parameters 1 to 11: run, number, the row, the notes and faults.
void bind_journal_row(const Statement& statement, const JournalRow& row)
{
    sqlite3_bind_int64(statement.get(), 1, row.run);
    sqlite3_bind_int(statement.get(), 2, row.number);
    if (!row.row.product_address.empty())
        bind_bytes(statement, 3, row.row.product_address);
    bind_bytes(statement, 4, row.row.name);
    bind_bytes(statement, 5, row.row.summary);
    bind_note(statement, 6, row.page_copy);
    bind_note(statement, 8, row.picture);
    for (const auto& [parameter, fault] :
         {std::pair{10, &row.page_fault}, {11, &row.picture_fault}})
        if (!fault->empty())
            sqlite3_bind_text(statement.get(), parameter, fault->data(),
                              static_cast<int>(fault->size()), SQLITE_TRANSIENT);
}

// What the stored records' entries are selected as: the row, the number, the entry's rowid, and
// whether both fetches came whole.
constexpr const char* record_columns =
    "records.product_address, records.name, records.summary, records.number, records.rowid, "
    "records.page_fault IS NULL AND records.picture_fault IS NULL, records.page_size, "
    "records.picture_size";

// The records a query of record_columns gives, in its order.
std::vector<JournalRecord> records_of(Connection& db, const Statement& query)
{
    std::vector<JournalRecord> records;
    const StatementUse use(query);
    int result;
    while ((result = sqlite3_step(query.get())) == SQLITE_ROW)
        records.push_back({{column_bytes(query, 0), column_bytes(query, 1), column_bytes(query, 2)},
                           sqlite3_column_int(query.get(), 3),
                           sqlite3_column_int64(query.get(), 4),
                           sqlite3_column_int(query.get(), 5) != 0,
                           column_size(query, 6),
                           column_size(query, 7)});
    if (result != SQLITE_DONE)
        db.fail();
    return records;
}

} // namespace

std::vector<JournalRecord> RunJournal::stored_records(std::int64_t run_id)
{
    Connection& db = store_.connection();
    if (!journal_tables_in(db))
        return {};
    add_note_columns(db);
    const Statement query = db.prepare(std::string("SELECT ") + record_columns
                                       + " FROM harvester_run_records AS records WHERE "
                                         "records.run = ?1 ORDER BY records.rowid");
    sqlite3_bind_int64(query.get(), 1, run_id);
    return records_of(db, query);
}

std::vector<JournalRecord> RunJournal::stored_records_of(const ByteString& address)
{
    Connection& db = store_.connection();
    if (!journal_tables_in(db))
        return {};
    add_note_columns(db);
    const Statement query = db.prepare(
        std::string("SELECT ") + record_columns
        + " FROM harvester_run_records AS records JOIN harvester_runs AS runs ON records.run = "
          "runs.id WHERE runs.address = ?1 ORDER BY records.rowid");
    bind_bytes(query, 1, address);
    return records_of(db, query);
}

std::optional<JournalBatch> RunJournal::last_batch_of(const std::string& list_path)
{
    Connection& db = store_.connection();
    if (!journal_tables_in(db))
        return std::nullopt;
    const Statement query = db.prepare(
        "SELECT id, list_sha256, state, next_line FROM harvester_batches WHERE list_path = ?1 "
        "ORDER BY id DESC LIMIT 1");
    bind_bytes(query, 1, list_path);
    const StatementUse use(query);
    if (!first_row(db, query))
        return std::nullopt;
    const unsigned char* sha = sqlite3_column_text(query.get(), 1);
    return JournalBatch{sqlite3_column_int64(query.get(), 0),
                        sha != nullptr ? reinterpret_cast<const char*>(sha) : "",
                        state_named(sqlite3_column_text(query.get(), 2)),
                        sqlite3_column_int(query.get(), 3)};
}

std::int64_t RunJournal::begin_run(const ByteString& address, const BatchLine* in_batch)
{
    Connection& db = tables();
    const Statement insert = db.prepare(std::string("INSERT INTO harvester_runs (address, batch, "
                                                    "line, list_path, list_sha256, started, state) "
                                                    "VALUES (?1, ?2, ?3, ?4, ?5, ")
                                        + now_utc + ", 'running')");
    bind_bytes(insert, 1, address);
    if (in_batch != nullptr) {
        sqlite3_bind_int64(insert.get(), 2, in_batch->batch);
        sqlite3_bind_int(insert.get(), 3, in_batch->line);
        bind_bytes(insert, 4, in_batch->list.path);
        sqlite3_bind_text(insert.get(), 5, in_batch->list.sha256.c_str(), -1, SQLITE_TRANSIENT);
    }
    run(db, insert);
    return sqlite3_last_insert_rowid(db.get());
}

void RunJournal::set_run_state(std::int64_t run_id, RunState state)
{
    set_state(tables(), "harvester_runs", run_id, state);
}

std::int64_t RunJournal::begin_batch(const ListFile& list)
{
    Connection& db = tables();
    const Statement insert = db.prepare(std::string("INSERT INTO harvester_batches (list_path, "
                                                    "list_sha256, started, state) VALUES (?1, ?2, ")
                                        + now_utc + ", 'running')");
    bind_bytes(insert, 1, list.path);
    sqlite3_bind_text(insert.get(), 2, list.sha256.c_str(), -1, SQLITE_TRANSIENT);
    run(db, insert);
    return sqlite3_last_insert_rowid(db.get());
}

void RunJournal::set_batch_next_line(std::int64_t batch, std::int32_t next_line)
{
    Connection& db = tables();
    const Statement update =
        db.prepare("UPDATE harvester_batches SET next_line = ?1 WHERE id = ?2");
    sqlite3_bind_int(update.get(), 1, next_line);
    sqlite3_bind_int64(update.get(), 2, batch);
    run(db, update);
}

void RunJournal::set_batch_state(std::int64_t batch, RunState state)
{
    set_state(tables(), "harvester_batches", batch, state);
}

std::optional<std::vector<std::int32_t>> numbers_stored_in(Connection& db, JournalScope scope)
{
    if (!journal_tables_in(db))
        return std::nullopt;
    const bool run_scope = scope == JournalScope::last_run;
    std::int64_t id = 0;
    {
        const Statement query = db.prepare(run_scope ? latest_run : latest_batch);
        const StatementUse use(query);
        if (!first_row(db, query))
            return std::nullopt;
        id = sqlite3_column_int64(query.get(), 0);
    }
    const Statement query = db.prepare(run_scope ? numbers_of_run : numbers_of_batch);
    sqlite3_bind_int64(query.get(), 1, id);
    const StatementUse use(query);
    std::vector<std::int32_t> numbers;
    int result;
    while ((result = sqlite3_step(query.get())) == SQLITE_ROW)
        numbers.push_back(sqlite3_column_int(query.get(), 0));
    if (result != SQLITE_DONE)
        db.fail();
    return numbers;
}

void write_journal_row(Connection& db, Statement& insert, const JournalRow& row)
{
    if (!insert)
        insert = db.prepare(
            "INSERT INTO harvester_run_records (run, number, product_address, name, summary, "
            "page_size, page_sha256, picture_size, picture_sha256, page_fault, picture_fault) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    bind_journal_row(insert, row);
    run(db, insert);
}

void rewrite_journal_row(Connection& db, std::int64_t entry, const JournalRow& row)
{
    const Statement update = db.prepare(
        "UPDATE harvester_run_records SET run = ?1, number = ?2, product_address = ?3, name = ?4, "
        "summary = ?5, page_size = ?6, page_sha256 = ?7, picture_size = ?8, picture_sha256 = ?9, "
        "page_fault = ?10, picture_fault = ?11 WHERE rowid = ?12");
    bind_journal_row(update, row);
    sqlite3_bind_int64(update.get(), 12, entry);
    run(db, update);
}

FilesCheck check_journaled_files(const std::string& database)
{
    FilesCheck check;
    Connection db;
    db.open_for_reading(database);
    const std::vector<TableColumn> columns = read_table_columns(db, "harvester_run_records");
    const bool has_notes = std::any_of(columns.begin(), columns.end(), [](const TableColumn& c) {
        return c.name == note_columns[0].first;
    });
    if (!has_notes)
        return check;
    // A number stored again (after the table was emptied) names the files of its latest entry.
    const Statement query = db.prepare(
        "SELECT number, page_size, page_sha256, picture_size, picture_sha256 FROM "
        "harvester_run_records WHERE rowid IN (SELECT max(rowid) FROM harvester_run_records "
        "GROUP BY number) AND (page_size IS NOT NULL OR picture_size IS NOT NULL) ORDER BY rowid");
    const StatementUse use(query);
    int result;
    while ((result = sqlite3_step(query.get())) == SQLITE_ROW) {
        ++check.records;
        const std::int32_t number = sqlite3_column_int(query.get(), 0);
        const std::array<std::pair<ByteString, std::optional<FileNote>>, 2> files = {{
            {page_copy_path(number), column_note(query, 1)},
            {image_path(number), column_note(query, 3)},
        }};
        for (const auto& [path, noted] : files) {
            if (!noted)
                continue;
            std::string what = damage_of(path, *noted);
            if (!what.empty())
                check.damaged.push_back({number, path, std::move(what)});
        }
    }
    if (result != SQLITE_DONE)
        db.fail();
    return check;
}

} // namespace harvester
