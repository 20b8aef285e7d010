/*
 * Keeps a per-record history table, harvester_record_changes, and reads it back. The table is
 * created on the first write, so the readers first check that it exists and return nothing while
 * it is absent, without creating it. write_change_lines writes a journal entry's lines inside the
 * caller's transaction, while note_change_lines opens and commits a transaction of its own. Both
 * go through write_lines, which takes run and number either from the entry or from each line.
 * gone_numbers and read_change_lines only query the table.
 */
#include "store/sqlite/change_notes.h"

#include "store/sqlite/journal_tables.h"
#include "store/sqlite/sqlite_handles.h"

#include <string>

namespace harvester {

namespace {

// The index on (number, change) serves gone_numbers' correlated subquery, which looks up one
// number's gone and back lines.
constexpr const char* changes_schema = R"sql(
CREATE TABLE IF NOT EXISTS harvester_record_changes (
    id INTEGER PRIMARY KEY,
    run INTEGER NOT NULL,
    number INTEGER NOT NULL,
    change TEXT NOT NULL,
    column_name TEXT,
    old BLOB,
    new BLOB,
    name BLOB,
    address BLOB,
    at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS harvester_record_changes_by_number
    ON harvester_record_changes (number, change);
)sql";

void make_table(Connection& db)
{
    if (sqlite3_exec(db.get(), changes_schema, nullptr, nullptr, nullptr) != SQLITE_OK)
        db.fail();
}

bool table_in(Connection& db)
{
    const Statement query = db.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table' "
                                       "AND name = 'harvester_record_changes'");
    const StatementUse use(query);
    // count(*) always yields one row, so the value is 1 only when the table is present.
    return first_row(db, query) && sqlite3_column_int(query.get(), 0) == 1;
}

void bind_value(const Statement& statement, int parameter, const std::optional<ByteString>& value)
{
    if (value)
        bind_bytes(statement, parameter, *value);
}

// With `row` set, every line is stored under the entry's run and number and the lines' own are
// ignored; with nullptr, each line supplies its own. The at column is taken from SQLite's clock in
// UTC, in a fixed-width text form that sorts in time order.
void write_lines(Connection& db, const std::vector<ChangeLine>& lines, const JournalRow* row)
{
    // Creating the table first keeps prepare from failing on a missing table; IF NOT EXISTS makes
    // repeated calls harmless.
    make_table(db);
    const Statement insert =
        db.prepare("INSERT INTO harvester_record_changes (run, number, change, column_name, old, "
                   "new, name, address, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                   "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
    for (const ChangeLine& line : lines) {
        // One prepared insert is reused, and StatementUse scopes each line's use of it.
        const StatementUse use(insert);
        sqlite3_bind_int64(insert.get(), 1, row != nullptr ? row->run : line.run);
        sqlite3_bind_int(insert.get(), 2, row != nullptr ? row->number : line.number);
        sqlite3_bind_text(insert.get(), 3, name_of(line.change), -1, SQLITE_STATIC);
        if (!line.column.empty())
            sqlite3_bind_text(insert.get(), 4, line.column.c_str(), -1, SQLITE_TRANSIENT);
        bind_value(insert, 5, line.old_value);
        bind_value(insert, 6, line.new_value);
        bind_bytes(insert, 7, line.name);
        if (!line.address.empty())
            bind_bytes(insert, 8, line.address);
        // Any result other than SQLITE_DONE goes to db.fail, which leaves the remaining lines
        // unwritten.
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            db.fail();
    }
}

// Keeps SQL NULL apart from an empty blob: column_bytes alone would give an empty ByteString for
// both.
std::optional<ByteString> column_value(const Statement& query, int column)
{
    if (sqlite3_column_type(query.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return column_bytes(query, column);
}

// A NULL column reads as the empty string.
std::string column_text(const Statement& query, int column)
{
    const unsigned char* text = sqlite3_column_text(query.get(), column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

void write_change_lines(Connection& db, const JournalRow& row)
{
    // An entry with no change lines never creates the table.
    if (!row.changes.empty())
        write_lines(db, row.changes, &row);
}

void note_change_lines(Connection& db, const std::vector<ChangeLine>& lines)
{
    if (lines.empty())
        return;
    // The commit follows only after every line has been stepped; an exception thrown from
    // write_lines skips it.
    Transaction transaction(db);
    write_lines(db, lines, nullptr);
    transaction.commit();
}

std::vector<std::int32_t> gone_numbers(Connection& db)
{
    std::vector<std::int32_t> numbers;
    if (!table_in(db))
        return numbers;
    // For each number, the subquery picks the highest id among its gone and back lines, and the
    // number is listed only when that line is gone. For example, gone at id 3 followed by back at
    // id 5 picks id 5, so the number is left out.
    const Statement query = db.prepare(
        "SELECT number FROM harvester_record_changes AS lines WHERE change = 'gone' AND id = "
        "(SELECT max(id) FROM harvester_record_changes WHERE number = lines.number AND change IN "
        "('gone', 'back')) ORDER BY number");
    const StatementUse use(query);
    int result;
    while ((result = sqlite3_step(query.get())) == SQLITE_ROW)
        numbers.push_back(sqlite3_column_int(query.get(), 0));
    if (result != SQLITE_DONE)
        db.fail();
    return numbers;
}

std::vector<ChangeLine> read_change_lines(Connection& db, const ChangeRange& range)
{
    std::vector<ChangeLine> lines;
    if (!table_in(db))
        return lines;
    // Only a since range binds ?1. at is compared as text, which follows time order because of
    // at's fixed format.
    const Statement query =
        db.prepare("SELECT run, number, change, column_name, old, new, name, address, at FROM "
                   "harvester_record_changes WHERE "
                   + change_range_condition(range, "1", "at >= ?1") + " ORDER BY id");
    if (range.kind == ChangeRange::Kind::since)
        sqlite3_bind_text(query.get(), 1, range.since.c_str(), -1, SQLITE_TRANSIENT);
    const StatementUse use(query);
    int result;
    while ((result = sqlite3_step(query.get())) == SQLITE_ROW)
        lines.push_back({sqlite3_column_int64(query.get(), 0), sqlite3_column_int(query.get(), 1),
                         change_named(column_text(query, 2)), column_text(query, 3),
                         column_value(query, 4), column_value(query, 5), column_bytes(query, 6),
                         column_bytes(query, 7), column_text(query, 8)});
    if (result != SQLITE_DONE)
        db.fail();
    return lines;
}

std::vector<ChangeLine> read_change_lines(const std::string& database_path,
                                          const ChangeRange& range)
{
    Connection db;
    db.open_for_reading(database_path);
    // Waits up to five seconds for a writer's lock before a step gives up with busy.
    sqlite3_busy_timeout(db.get(), 5000);
    return read_change_lines(db, range);
}

} // namespace harvester
