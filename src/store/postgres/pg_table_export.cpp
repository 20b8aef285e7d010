/*
 * Exports the shared database's product table to a sink through a row formatter, inside one
 * repeatable-read, read-only transaction. The first identity column orders the rows and is left
 * out of the output. The other columns go out under the spellings of usual_names. For the last run
 * or batch, latest_pg_scope finds the scope in the journal, and a WHERE clause keeps the latest
 * rows of its numbers. A cursor then gives the rows a step at a time, each value typed by
 * value_at.
 */
#include "store/postgres/pg_table_export.h"

#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_journal_tables.h"
#include "store/postgres/pg_table_columns.h"
#include "text/failure.h"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace harvester {

namespace {

constexpr const char* table = "zevaro_com_base";
// Rows taken per FETCH from the cursor, so each result holds at most this many rows.
constexpr int rows_per_step = 256;

// The names as zevaro.mdb's table spells them; PostgreSQL folds the unquoted names of --init's
// table to lower case.
constexpr std::array<const char*, 7> usual_names = {"Number",    "Category", "Maker",   "Name",
                                                    "ImageFile", "Summary",  "PageText"};

// The type oids of PostgreSQL's numbers.
constexpr Oid int8_oid = 20;
constexpr Oid int2_oid = 21;
constexpr Oid int4_oid = 23;
constexpr Oid float4_oid = 700;
constexpr Oid float8_oid = 701;
constexpr Oid numeric_oid = 1700;
constexpr Oid bytea_oid = 17;

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares ASCII letters without case after checking sizes: "number" matches "Number", while
// "numbers" fails at the size test.
bool same_name(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Gives the list's spelling of a folded name, so "imagefile" goes out as "ImageFile"; a name not
// in the list is kept as it stands.
std::string usual_name(const std::string& name)
{
    for (const char* usual : usual_names)
        if (same_name(name, usual))
            return usual;
    return name;
}

// A null becomes an empty ExportValue and bytea becomes bytes. Integers are numbers, and so are
// finite float and numeric values, so "Infinity" or "NaN" falls to text along with every other
// type.
ExportValue value_at(const PGresult* result, int row, int column)
{
    if (value_is_null(result, row, column))
        return {};
    const Oid type = PQftype(result, column);
    if (type == bytea_oid)
        return {ExportValue::Kind::bytes, value_bytes(result, row, column)};
    std::string text = value_text(result, row, column);
    if (type == int2_oid || type == int4_oid || type == int8_oid)
        return {ExportValue::Kind::number, std::move(text)};
    // JSON has no infinities nor NaN: such a value goes out as its text.
    if ((type == float4_oid || type == float8_oid || type == numeric_oid)
        && std::isfinite(std::strtod(text.c_str(), nullptr)) && text != "NaN")
        return {ExportValue::Kind::number, std::move(text)};
    return {ExportValue::Kind::text, std::move(text)};
}

} // namespace

// Without the journal tables there is no scope. Otherwise the latest record entry gives its run
// or, for a batch, the batch of the latest entry whose run has one.
std::optional<std::int64_t> latest_pg_scope(PgConnection& db, ExportRows rows)
{
    if (!journal_tables_exist(db))
        return std::nullopt;
    const PgResult result = db.exec(
        rows == ExportRows::last_run
            ? "SELECT run FROM harvester_run_records ORDER BY entry_order DESC LIMIT 1"
            : "SELECT r.batch FROM harvester_run_records AS e JOIN harvester_runs AS r ON r.id = "
              "e.run WHERE r.batch IS NOT NULL ORDER BY e.entry_order DESC LIMIT 1");
    if (PQntuples(result.get()) == 0)
        return std::nullopt;
    return std::stoll(value_text(result.get(), 0, 0));
}

std::int64_t export_pg_table(const std::string& connection_string, const ExportRequest& request,
                             const ExportSink& write)
{
    PgConnection db;
    db.open(connection_string);
    // One snapshot for the whole export: the records committed when it began.
    db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    // An unknown table reads as no columns, which is reported here by the table's name.
    const std::vector<PgTableColumn> columns = read_pg_table_columns(db, table);
    if (columns.empty())
        throw Failure(std::string("no such table: ") + table);
    std::vector<std::string> names;
    std::string selected;
    std::string order;
    std::string number;
    // Every identity column is kept out of the names and the select list, so the head and each row
    // have the same columns; only the first one orders.
    for (const PgTableColumn& column : columns) {
        if (column.identity) {
            if (order.empty())
                order = db.identifier(column.name);
            continue;
        }
        names.push_back(usual_name(column.name));
        selected += (selected.empty() ? "" : ", ") + db.identifier(column.name);
        if (number.empty() && same_name(column.name, usual_names[0]))
            number = db.identifier(column.name);
    }
    if (order.empty())
        throw Failure(std::string("The table ") + table
                      + " has no identity column that keeps the order of appending");
    const RowFormat format(request.format, request.encoding, std::move(names));

    // A row passes when its number was stored in the scope and its order is the largest for that
    // number: a number at orders 3 and 9 passes only at 9.
    std::string where;
    if (request.rows != ExportRows::all) {
        const bool run = request.rows == ExportRows::last_run;
        const std::optional<std::int64_t> latest = latest_pg_scope(db, request.rows);
        // A limited export needs both a scope in the journal and a Number column to match it
        // against.
        if (!latest || number.empty())
            throw Failure(std::string("The journal of the database holds no ")
                          + (run ? "run" : "batch") + " that stored a record");
        // A number the table holds twice counts for its later row: the scope's are the latest.
        where = " WHERE " + number + " IN (SELECT number FROM harvester_run_records WHERE "
                + (run ? "run = " : "run IN (SELECT id FROM harvester_runs WHERE batch = ")
                + std::to_string(*latest) + (run ? ")" : "))") + " AND " + order
                + " IN (SELECT max(" + order + ") FROM " + table + " GROUP BY " + number + ")";
    }
    db.exec("DECLARE export_rows NO SCROLL CURSOR FOR SELECT " + selected + " FROM " + table + where
            + " ORDER BY " + order);

    write(format.head());
    std::int64_t written = 0;
    for (;;) {
        const PgResult step =
            db.exec("FETCH " + std::to_string(rows_per_step) + " FROM export_rows");
        const int count = PQntuples(step.get());
        for (int row = 0; row < count; ++row) {
            std::vector<ExportValue> values;
            for (int column = 0; column < PQnfields(step.get()); ++column)
                values.push_back(value_at(step.get(), row, column));
            write(format.row(values));
            ++written;
        }
        // A short step is the last one: with 512 rows, the third fetch returns 0 rows and ends the
        // loop.
        if (count < rows_per_step)
            break;
    }
    // Ends the snapshot; the count is of rows only, without the head.
    db.exec("COMMIT");
    return written;
}

} // namespace harvester
