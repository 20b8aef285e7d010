#include "store/postgres/pg_journal_tables.h"

#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_record_files.h"

#include <array>

namespace harvester {

namespace {

struct JournalTable {
    const char* name;
    const char* statements; // the table and its indexes
    bool of_the_run_journal;
};

// In the order their references need. The record entries have an index by run, unlike those
// in SQLite: a shared database holds the entries of every harvester's runs, and a resume reads
// one run's. A record entry's notes of its files and of its fetches' faults are NULL where
// there is nothing to say: no file, or a fetch that came whole.
constexpr std::array<JournalTable, 6> journal_tables = {{
    {"harvester_batches", R"sql(
CREATE TABLE harvester_batches (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    list_path BYTEA NOT NULL,
    list_sha256 TEXT NOT NULL,
    started TIMESTAMPTZ NOT NULL DEFAULT now(),
    state TEXT NOT NULL,
    next_line INTEGER NOT NULL DEFAULT 0,
    mode TEXT,
    ended TIMESTAMPTZ
);
CREATE INDEX harvester_batches_by_list ON harvester_batches (list_path, list_sha256);
)sql",
     true},
    {"harvester_runs", R"sql(
CREATE TABLE harvester_runs (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    address BYTEA NOT NULL,
    batch BIGINT REFERENCES harvester_batches (id),
    line INTEGER,
    list_path BYTEA,
    list_sha256 TEXT,
    started TIMESTAMPTZ NOT NULL DEFAULT now(),
    state TEXT NOT NULL,
    mode TEXT,
    ended TIMESTAMPTZ
);
CREATE INDEX harvester_runs_by_address ON harvester_runs (address);
CREATE INDEX harvester_runs_by_batch ON harvester_runs (batch, line);
)sql",
     true},
    {"harvester_run_records", R"sql(
CREATE TABLE harvester_run_records (
    entry_order BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    run BIGINT NOT NULL REFERENCES harvester_runs (id),
    number INTEGER NOT NULL,
    product_address BYTEA,
    name BYTEA,
    summary BYTEA,
    page_size BIGINT,
    page_sha256 TEXT,
    picture_size BIGINT,
    picture_sha256 TEXT,
    page_fault TEXT,
    picture_fault TEXT,
    first_entry BIGINT,
    page_etag TEXT,
    page_modified TEXT,
    picture_etag TEXT,
    picture_modified TEXT,
    picture_address BYTEA,
    listing_picture BYTEA
);
CREATE INDEX harvester_run_records_by_run ON harvester_run_records (run);
)sql",
     true},
    {"harvester_batch_lines", R"sql(
CREATE TABLE harvester_batch_lines (
    batch BIGINT NOT NULL REFERENCES harvester_batches (id),
    line INTEGER NOT NULL,
    text BYTEA NOT NULL,
    done BOOLEAN NOT NULL DEFAULT false,
    holder TEXT,
    holder_host TEXT,
    holder_process BIGINT,
    lease_token BIGINT,
    lease_expires TIMESTAMPTZ,
    PRIMARY KEY (batch, line)
);
)sql",
     false},
    // The name a team gave a shared batch, to keep it apart from another of the same bytes.
    {"harvester_batch_names", R"sql(
CREATE TABLE harvester_batch_names (
    batch BIGINT PRIMARY KEY REFERENCES harvester_batches (id),
    name BYTEA NOT NULL
);
)sql",
     false},
    {pg_record_files_table, pg_record_files_statements, false},
}};

// Whether each table is there, found as an unquoted name is found (through the search path).
// The names are the program's own.
std::array<bool, journal_tables.size()> tables_found(PgConnection& db)
{
    std::string query = "SELECT ";
    for (std::size_t i = 0; i < journal_tables.size(); ++i)
        query += std::string(i == 0 ? "" : ", ") + "to_regclass('" + journal_tables[i].name
                 + "') IS NOT NULL";
    const PgResult result = db.exec(query);
    std::array<bool, journal_tables.size()> found{};
    for (std::size_t i = 0; i < journal_tables.size(); ++i)
        found[i] = value_text(result.get(), 0, static_cast<int>(i)) == "t";
    return found;
}

// The columns tables made by an earlier version lack, NULL in the rows of that time: each run's
// and batch's mode and end, the first place of a record's entry that a mend moved to the end,
// a batch line's lease (pg_line_lease.cpp), and the validators of the answers that gave a
// record's files and the addresses of its picture.
struct LaterColumn {
    const char* table;
    const char* name;
    const char* type;
};
constexpr std::array<LaterColumn, 16> later_columns = {{
    {"harvester_runs", "mode", "TEXT"},
    {"harvester_runs", "ended", "TIMESTAMPTZ"},
    {"harvester_batches", "mode", "TEXT"},
    {"harvester_batches", "ended", "TIMESTAMPTZ"},
    {"harvester_run_records", "first_entry", "BIGINT"},
    {"harvester_batch_lines", "holder", "TEXT"},
    {"harvester_batch_lines", "holder_host", "TEXT"},
    {"harvester_batch_lines", "holder_process", "BIGINT"},
    {"harvester_batch_lines", "lease_token", "BIGINT"},
    {"harvester_batch_lines", "lease_expires", "TIMESTAMPTZ"},
    {"harvester_run_records", "page_etag", "TEXT"},
    {"harvester_run_records", "page_modified", "TEXT"},
    {"harvester_run_records", "picture_etag", "TEXT"},
    {"harvester_run_records", "picture_modified", "TEXT"},
    {"harvester_run_records", "picture_address", "BYTEA"},
    {"harvester_run_records", "listing_picture", "BYTEA"},
}};

// The later columns that `db` lacks, of the tables it has: a journal without shared batches
// gets their columns with their tables.
std::vector<const LaterColumn*> missing_columns(PgConnection& db)
{
    const PgResult result = db.exec(
        "SELECT c.relname || '.' || coalesce(a.attname, '') FROM pg_class AS c LEFT JOIN "
        "pg_attribute AS a ON c.oid = a.attrelid AND a.attnum > 0 AND NOT a.attisdropped WHERE "
        "c.oid IN (to_regclass('harvester_runs'), to_regclass('harvester_batches'), "
        "to_regclass('harvester_run_records'), to_regclass('harvester_batch_lines'))");
    const auto found = [&](const std::string& name, bool table) {
        for (int row = 0; row < PQntuples(result.get()); ++row) {
            const std::string text = value_text(result.get(), row, 0);
            if (table ? text.rfind(name + ".", 0) == 0 : text == name)
                return true;
        }
        return false;
    };
    std::vector<const LaterColumn*> missing;
    for (const LaterColumn& column : later_columns)
        if (found(column.table, true)
            && !found(std::string(column.table) + "." + column.name, false))
            missing.push_back(&column);
    return missing;
}

} // namespace

void add_missing_journal_columns(PgConnection& db)
{
    // Looked at first, so that a journal that has them takes no lock.
    if (missing_columns(db).empty())
        return;
    db.exec("BEGIN");
    try {
        lock_journal_tables(db);
        for (const LaterColumn* column : missing_columns(db))
            db.exec(std::string("ALTER TABLE ") + column->table + " ADD COLUMN IF NOT EXISTS "
                    + column->name + " " + column->type);
        db.exec("COMMIT");
    } catch (...) {
        if (db.is_open())
            PgResult(PQexec(db.get(), "ROLLBACK"));
        throw;
    }
}

void lock_journal_tables(PgConnection& db)
{
    // The first key spells "harv", as the numbers' lock's does.
    db.exec("SELECT pg_advisory_xact_lock(1751216758, 2)");
}

std::vector<std::string> make_missing_journal_tables(PgConnection& db)
{
    lock_journal_tables(db);
    const auto found = tables_found(db);
    std::vector<std::string> made;
    for (std::size_t i = 0; i < journal_tables.size(); ++i) {
        if (found[i])
            continue;
        db.exec_script(journal_tables[i].statements);
        made.push_back(std::string("table ") + journal_tables[i].name);
    }
    return made;
}

bool journal_tables_exist(PgConnection& db)
{
    const auto found = tables_found(db);
    for (std::size_t i = 0; i < journal_tables.size(); ++i)
        if (journal_tables[i].of_the_run_journal && !found[i])
            return false;
    return true;
}

} // namespace harvester
