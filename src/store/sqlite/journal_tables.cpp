/*
 * Creates and upgrades the three run-journal tables, and holds the binding and reading helpers
 * that the journal's writer and reader share. make_tables runs the schema and then
 * add_missing_columns, which compares later_columns with each table's actual columns and adds the
 * ones missing. journal_keeps_notes tells an old journal apart by the first later column alone.
 * RunState converts to and from the stored names through the position of each name in state_names.
 */
#include "store/sqlite/journal_tables.h"

#include "store/sqlite/table_columns.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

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
    next_line INTEGER NOT NULL DEFAULT 0,
    mode TEXT,
    ended TEXT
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
    state TEXT NOT NULL,
    mode TEXT,
    ended TEXT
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
    picture_fault TEXT,
    first_entry INTEGER,
    page_etag TEXT,
    page_modified TEXT,
    picture_etag TEXT,
    picture_modified TEXT,
    picture_address BLOB,
    listing_picture BLOB
);
)sql";

// The columns a journal made by an earlier version lacks, NULL in the entries of that time: the
// notes of a record's files and of what was wrong with their fetches (a fault is NULL for a file
// that came whole), the place a rewritten entry had when its record was first stored, and each
// run's and batch's mode and end, the validators of the answers that gave a record's files and
// the addresses of its picture.
struct LaterColumn {
    const char* table;
    const char* name;
    const char* type;
};
// Entries are grouped by table, which lets add_missing_columns read each table's columns once.
// Entry 0, page_size, is the column that journal_keeps_notes tests for.
constexpr std::array<LaterColumn, 17> later_columns = {{
    {"harvester_run_records", "page_size", "INTEGER"},
    {"harvester_run_records", "page_sha256", "TEXT"},
    {"harvester_run_records", "picture_size", "INTEGER"},
    {"harvester_run_records", "picture_sha256", "TEXT"},
    {"harvester_run_records", "page_fault", "TEXT"},
    {"harvester_run_records", "picture_fault", "TEXT"},
    {"harvester_run_records", "first_entry", "INTEGER"},
    {"harvester_run_records", "page_etag", "TEXT"},
    {"harvester_run_records", "page_modified", "TEXT"},
    {"harvester_run_records", "picture_etag", "TEXT"},
    {"harvester_run_records", "picture_modified", "TEXT"},
    {"harvester_run_records", "picture_address", "BLOB"},
    {"harvester_run_records", "listing_picture", "BLOB"},
    {"harvester_runs", "mode", "TEXT"},
    {"harvester_runs", "ended", "TEXT"},
    {"harvester_batches", "mode", "TEXT"},
    {"harvester_batches", "ended", "TEXT"},
}};

// The position of each name is the RunState value it stands for, in both directions.
constexpr std::array<const char*, 4> state_names = {"running", "ended", "failed", "stopped"};

void exec(Connection& db, const std::string& sql)
{
    // sqlite3_exec runs every statement of a multi-statement string such as the schema; any
    // failure goes to db.fail.
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        db.fail();
}

} // namespace

const char* name_of(RunState state)
{
    // Indexes by the enum's underlying value.
    return state_names[static_cast<std::size_t>(state)];
}

RunState state_named(const unsigned char* name)
{
    // NULL reads as empty text, which matches no name and so becomes running, as does any unknown
    // name.
    const std::string text = name != nullptr ? reinterpret_cast<const char*>(name) : "";
    for (std::size_t i = 0; i < state_names.size(); ++i)
        if (text == state_names[i])
            return static_cast<RunState>(i);
    return RunState::running;
}

void bind_bytes(const Statement& statement, int parameter, const std::string& bytes)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string need not outlive the
    // step.
    sqlite3_bind_blob(statement.get(), parameter, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
}

ByteString column_bytes(const Statement& statement, int column)
{
    // The blob pointer is fetched before its size, the order SQLite requires. A NULL value and a
    // zero-length blob both give a null pointer, so both come back as an empty ByteString.
    const void* bytes = sqlite3_column_blob(statement.get(), column);
    const int size = sqlite3_column_bytes(statement.get(), column);
    return bytes != nullptr
               ? ByteString(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
               : ByteString();
}

void step_done(Connection& db, const Statement& statement)
{
    // The statement's use is scoped to this single step.
    const StatementUse use(statement);
    if (sqlite3_step(statement.get()) != SQLITE_DONE)
        db.fail();
}

void add_missing_columns(Connection& db)
{
    const char* table = nullptr;
    std::vector<TableColumn> columns;
    // The columns are re-read only when the table changes. With the 13 record columns listed
    // first, followed by two for runs and two for batches, that makes three reads in all.
    for (const LaterColumn& column : later_columns) {
        if (table == nullptr || std::string(table) != column.table) {
            table = column.table;
            columns = read_table_columns(db, table);
        }
        const bool there = std::any_of(columns.begin(), columns.end(),
                                       [&](const TableColumn& c) { return c.name == column.name; });
        // ADD COLUMN leaves the existing entries NULL in the new column.
        if (!there)
            exec(db, std::string("ALTER TABLE ") + column.table + " ADD COLUMN " + column.name + " "
                         + column.type);
    }
}

bool journal_keeps_notes(Connection& db)
{
    const std::vector<TableColumn> columns = read_table_columns(db, "harvester_run_records");
    // Any later column would do, because an upgrade adds all of them together.
    return std::any_of(columns.begin(), columns.end(),
                       [](const TableColumn& c) { return c.name == later_columns[0].name; });
}

void make_tables(Connection& db)
{
    // On an old journal, CREATE IF NOT EXISTS leaves the tables as they are, and only the ALTERs
    // that follow change them.
    exec(db, journal_schema);
    add_missing_columns(db);
}

bool first_row(Connection& db, const Statement& query)
{
    // Statuses other than row or done fail. Done means no row, and the caller reads columns only
    // after true.
    const int result = sqlite3_step(query.get());
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        db.fail();
    return result == SQLITE_ROW;
}

bool journal_tables_in(Connection& db)
{
    const Statement query =
        db.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                   "('harvester_batches', 'harvester_runs', 'harvester_run_records')");
    const StatementUse use(query);
    if (sqlite3_step(query.get()) != SQLITE_ROW)
        db.fail();
    // Only all three tables count. A file that holds just one or two of them is treated like one
    // without a journal.
    return sqlite3_column_int(query.get(), 0) == 3;
}

} // namespace harvester
