#include "store/postgres/pg_journal_tables.h"

#include "store/postgres/pg_handles.h"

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
constexpr std::array<JournalTable, 5> journal_tables = {{
    {"harvester_batches", R"sql(
CREATE TABLE harvester_batches (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    list_path BYTEA NOT NULL,
    list_sha256 TEXT NOT NULL,
    started TIMESTAMPTZ NOT NULL DEFAULT now(),
    state TEXT NOT NULL,
    next_line INTEGER NOT NULL DEFAULT 0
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
    state TEXT NOT NULL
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
    picture_fault TEXT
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

} // namespace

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
