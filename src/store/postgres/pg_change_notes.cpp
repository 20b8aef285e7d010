/*
 * Keeps the records' change history in the PostgreSQL table harvester_record_changes, which is
 * made the first time lines are written. Lines go in either within a caller's transaction beside a
 * journal row, or through PgChangeNotes::note in a transaction of their own. Each PgChangeNotes
 * operation runs under guarded, which first reopens a closed connection. The readers take a
 * missing table as an empty history. PgRunJournal hands its history operations to its changes_
 * member.
 */
#include "store/postgres/pg_change_notes.h"

#include "store/postgres/pg_change_report.h"
#include "store/postgres/pg_journal_tables.h"
#include "store/postgres/pg_run_journal.h"

#include <string>

namespace harvester {

namespace {

// The identity id gives the order of noting: read sorts by it, and gone_numbers picks each
// number's greatest id. The index matches that lookup by number and change.
constexpr const char* changes_table = R"sql(
CREATE TABLE IF NOT EXISTS harvester_record_changes (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    run BIGINT NOT NULL,
    number INTEGER NOT NULL,
    change TEXT NOT NULL,
    column_name TEXT,
    old BYTEA,
    new BYTEA,
    name BYTEA,
    address BYTEA,
    at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS harvester_record_changes_by_number
    ON harvester_record_changes (number, change);
)sql";

bool table_there(PgConnection& db)
{
    const PgResult result = db.exec("SELECT to_regclass('harvester_record_changes') IS NOT NULL");
    // to_regclass gives NULL rather than an error for a missing table, and the boolean comes back
    // as the text t or f.
    return value_text(result.get(), 0, 0) == "t";
}

// Inside the caller's transaction; the lock keeps two harvesters from both making it.
void make_table(PgConnection& db)
{
    // The check comes before locking, so a table already there takes no lock. If another harvester
    // makes the table in the meantime, the script's IF NOT EXISTS covers it.
    if (table_there(db))
        return;
    lock_journal_tables(db);
    db.exec_script(changes_table);
}

PgParameter value_of(const std::optional<ByteString>& value)
{
    // No value is stored as NULL, kept apart from an empty value, and bytes_or_none reads it back
    // as none.
    return value ? PgParameter::bytes(*value) : PgParameter::null_bytes();
}

// With `row` null each line keeps its own run and number; otherwise the row's run and number
// replace them.
void write_lines(PgConnection& db, const std::vector<ChangeLine>& lines, const JournalRow* row)
{
    make_table(db);
    for (const ChangeLine& line : lines)
        db.exec("INSERT INTO harvester_record_changes (run, number, change, column_name, old, new, "
                "name, address) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                {PgParameter::big_integer(row != nullptr ? row->run : line.run),
                 PgParameter::integer(row != nullptr ? row->number : line.number),
                 PgParameter::text(name_of(line.change)),
                 line.column.empty() ? PgParameter::null_text() : PgParameter::text(line.column),
                 value_of(line.old_value), value_of(line.new_value), PgParameter::bytes(line.name),
                 line.address.empty() ? PgParameter::null_bytes()
                                      : PgParameter::bytes(line.address)});
}

std::optional<ByteString> bytes_or_none(const PGresult* result, int row, int column)
{
    if (value_is_null(result, row, column))
        return std::nullopt;
    return value_bytes(result, row, column);
}

} // namespace

void write_pg_change_lines(PgConnection& db, const JournalRow& row)
{
    // An entry without changes neither makes the table nor takes the journal-table lock.
    if (!row.changes.empty())
        write_lines(db, row.changes, &row);
}

template <class Step>
auto PgChangeNotes::guarded(Step step)
{
    // A step that throws and leaves the connection closed has it closed here, so the next call
    // reopens it. The failure is always rethrown, never retried.
    try {
        if (!db_.is_open()) {
            db_.close();
            db_.open(connection_string_);
            require_utf8_database(db_);
        }
        return step();
    } catch (...) {
        if (!db_.is_open())
            db_.close();
        throw;
    }
}

void PgChangeNotes::note(const std::vector<ChangeLine>& lines)
{
    if (lines.empty())
        return;
    guarded([&] {
        db_.exec("BEGIN");
        try {
            write_lines(db_, lines, nullptr);
            db_.exec("COMMIT");
        } catch (...) {
            // The rollback uses PQexec rather than db_.exec and drops its result, so a failing
            // rollback does not replace the error rethrown below.
            if (db_.is_open())
                PgResult(PQexec(db_.get(), "ROLLBACK"));
            throw;
        }
    });
}

std::vector<std::int32_t> PgChangeNotes::gone_numbers()
{
    return guarded([&] {
        std::vector<std::int32_t> numbers;
        if (!table_there(db_))
            return numbers;
        // A number is gone when its latest gone-or-back line is a gone. For example, lines gone
        // (id 5) and back (id 9) for number 12 leave it out, while a further gone at id 14 would
        // put it in.
        const PgResult result = db_.exec(
            "SELECT number FROM harvester_record_changes AS lines WHERE change = 'gone' AND id = "
            "(SELECT max(id) FROM harvester_record_changes WHERE number = lines.number AND "
            "change IN ('gone', 'back')) ORDER BY number");
        for (int row = 0; row < PQntuples(result.get()); ++row)
            numbers.push_back(std::stoi(value_text(result.get(), row, 0)));
        return numbers;
    });
}

std::vector<ChangeLine> PgChangeNotes::read(const ChangeRange& range)
{
    return guarded([&] {
        std::vector<ChangeLine> lines;
        if (!table_there(db_))
            return lines;
        std::vector<PgParameter> parameters;
        // Only a since range binds $1, the date its condition compares UTC times with.
        if (range.kind == ChangeRange::Kind::since)
            parameters.push_back(PgParameter::text(range.since));
        // at comes back in UTC in the YYYY-MM-DDTHH:MI:SSZ form the journal's other times have.
        const PgResult result = db_.exec(
            "SELECT run, number, change, column_name, old, new, name, address, to_char(at AT TIME "
            "ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM harvester_record_changes WHERE "
                + change_range_condition(range, "true", "at AT TIME ZONE 'UTC' >= $1::date")
                + " ORDER BY id",
            parameters);
        for (int row = 0; row < PQntuples(result.get()); ++row) {
            const PGresult* r = result.get();
            lines.push_back({std::stoll(value_text(r, row, 0)), std::stoi(value_text(r, row, 1)),
                             change_named(value_text(r, row, 2)), value_text(r, row, 3),
                             bytes_or_none(r, row, 4), bytes_or_none(r, row, 5),
                             value_bytes(r, row, 6), value_bytes(r, row, 7),
                             value_text(r, row, 8)});
        }
        return lines;
    });
}

std::vector<ChangeLine> read_pg_change_lines(const std::string& connection_string,
                                             const ChangeRange& range)
{
    return PgChangeNotes(connection_string).read(range);
}

// The run journal's part of the history, on the notes' own connection.

void PgRunJournal::note_changes(const std::vector<ChangeLine>& lines)
{
    changes_->note(lines);
}

std::vector<std::int32_t> PgRunJournal::gone_numbers()
{
    return changes_->gone_numbers();
}

std::vector<ChangeLine> PgRunJournal::changes(const ChangeRange& range)
{
    return changes_->read(range);
}

} // namespace harvester
