/*
 * Builds and runs the SQL behind PgStore: connecting, reading the table's columns, finding the
 * number and order columns, reading the last row, and inserting or updating one record. The first
 * seven columns are addressed by position as the number and the six texts. The number column is
 * found by its name, the order column as the first identity column. Texts go to the server as
 * UTF-8 converted from Windows-1251, cut first to their column's size. Numbers read back become
 * 32-bit values the way SQLite reads an integer, and order_of keeps a map from number to last
 * order, read once per reading of the columns.
 */
#include "store/postgres/pg_store_rows.h"

#include "text/cp1251.h"
#include "text/failure.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace harvester {

namespace {

// Column 1 (the number) and the six texts.
constexpr std::size_t record_columns = 7;

constexpr const char* number_column = "Number";
// What a table without that column makes next_number fail with, as in SQLite.
constexpr const char* number_not_found = "Query1: Field 'Number' not found";

// Folds ASCII letters only and compares whole names: "NUMBER" matches "Number", while "Numbers"
// and "Numb" do not. b must end with a NUL.
bool same_name(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

// A Number's value as SQLite reads one as an integer: the integer its text begins with (so a
// numeric 57.9 gives 57, a text without digits 0), beyond 64 bits the nearest 64-bit value,
// and then its lower 32 bits.
std::int32_t integer_of(const std::string& text)
{
    std::size_t at = 0;
    // Only spaces and tabs are skipped; any other leading character ends the digits, giving 0.
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    std::uint64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        magnitude = std::min(magnitude * 10 + std::uint64_t(text[at] - '0'), largest + 1);
    // A negative value becomes the two's complement of its magnitude: "-1" sets all 64 bits, and
    // so gives -1 after the cut to 32 bits.
    const std::uint64_t bits =
        negative ? ~std::min(magnitude, largest + 1) + 1 : std::min(magnitude, largest);
    // Only the lower 32 bits are kept, so "4294967297" (2^32 + 1) gives 1 and "2147483648" gives
    // -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

} // namespace

void PgStore::Impl::connect()
{
    // An open connection is kept together with its columns; only a missing or broken one is
    // replaced.
    if (db.is_open())
        return;
    // Closing first drops a broken handle, and the columns go with it because they were read on
    // the old connection.
    db.close();
    columns.clear();
    db.open(connection_string);
    require_utf8_database(db);
    // A page text of 100 kB took the server 3 ms to compress with its default method, while the
    // harvest waited; lz4 takes a tenth of that for the same bytes read back. A server built
    // without it keeps its default.
    PgResult(PQexec(db.get(), "SET default_toast_compression = 'lz4'"));
}

void PgStore::Impl::read_columns()
{
    // The order cache belongs to the columns it was read with, so it is dropped and read again on
    // the next order_of.
    orders_by_number.clear();
    orders_read = false;
    columns = read_pg_table_columns(db, PgStore::table);
    if (columns.empty()) {
        // No such table: let the server say so in its own words.
        db.exec("SELECT * FROM " + db.identifier(PgStore::table) + " WHERE false");
        // Reached only if the query above did not fail with the server's own message.
        throw Failure(std::string("relation \"") + PgStore::table + "\" does not exist");
    }
}

void PgStore::Impl::roll_back_quietly()
{
    // The ROLLBACK's result is thrown away, so its failure, outside a transaction or on a broken
    // connection, is not reported.
    if (db.is_open())
        PgResult(PQexec(db.get(), "ROLLBACK"));
    // Checked again after the ROLLBACK, which can find the connection broken. Closing it then
    // makes the next operation connect anew.
    if (!db.is_open())
        db.close();
}

const PgTableColumn& PgStore::Impl::number_column_of_table() const
{
    // Takes the first column named Number in any letter case; with none, it fails with the message
    // SQLite gives.
    for (const PgTableColumn& column : columns)
        if (same_name(column.name, number_column))
            return column;
    throw Failure(number_not_found);
}

const PgTableColumn& PgStore::Impl::order_column_of_table() const
{
    // The first identity column serves as the order of appending, the same one insert_statement
    // picks for RETURNING.
    for (const PgTableColumn& column : columns)
        if (column.identity)
            return column;
    throw Failure(std::string("Table ") + PgStore::table
                  + " has no identity column: the row appended last cannot be found");
}

std::optional<std::int64_t> PgStore::Impl::order_of(std::int32_t number)
{
    // One pass over the table per reading of the columns. Later lookups use the map even after
    // other writers have changed the table, which is why stored_record checks the row again.
    if (!orders_read) {
        const std::string order_name = db.identifier(order_column_of_table().name);
        const std::string number_name = db.identifier(number_column_of_table().name);
        const PgResult rows = db.exec("SELECT " + number_name + ", max(" + order_name + ") FROM "
                                      + db.identifier(PgStore::table) + " WHERE " + number_name
                                      + " IS NOT NULL GROUP BY " + number_name);
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            orders_by_number[integer_of(value_text(rows.get(), row, 0))] =
                std::stoll(value_text(rows.get(), row, 1));
        orders_read = true;
    }
    const auto found = orders_by_number.find(number);
    if (found == orders_by_number.end())
        return std::nullopt;
    return found->second;
}

PgLastRow PgStore::Impl::last_row()
{
    const PgTableColumn& number = number_column_of_table();
    const PgTableColumn& order = order_column_of_table();
    const std::string order_name = db.identifier(order.name);
    // Reading backwards from the end of the order costs the same for any size of table where
    // the column has an index, as append_order has.
    const PgResult result =
        db.exec("SELECT " + order_name + ", " + db.identifier(number.name) + " FROM "
                + db.identifier(PgStore::table) + " ORDER BY " + order_name + " DESC LIMIT 1");
    PgLastRow last;
    // An empty table returns PgLastRow with its defaults.
    if (PQntuples(result.get()) == 0)
        return last;
    last.order = std::stoll(value_text(result.get(), 0, 0));
    // A NULL Number leaves last.number at its default.
    if (!value_is_null(result.get(), 0, 1))
        last.number = integer_of(value_text(result.get(), 0, 1));
    return last;
}

std::vector<PgParameter> PgStore::Impl::text_parameters(const ProductRecord& record) const
{
    const std::array<const ByteString*, record_columns - 1> texts = {
        &record.category,   &record.maker,   &record.name,
        &record.image_file, &record.summary, &record.page_text};
    std::vector<PgParameter> parameters;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const ByteString& text = *texts[i];
        // Only the page text, the sixth, becomes NULL when empty; the other empty texts are stored
        // as empty strings.
        if (i == texts.size() - 1 && text.empty()) {
            parameters.push_back(PgParameter::null_text()); // an empty page text is no value
            continue;
        }
        // One byte is one character: cutting the Windows-1251 text cuts whole characters.
        const std::int32_t limit = columns[i + 1].text_limit;
        parameters.push_back(
            PgParameter::text(limit != pg_no_text_limit && length(text) > limit
                                  ? cp1251_to_utf8(text.substr(0, static_cast<std::size_t>(limit)))
                                  : cp1251_to_utf8(text)));
    }
    return parameters;
}

PgStatement PgStore::Impl::insert_statement(const ProductRecord& record, std::int32_t number,
                                            bool& returns_order)
{
    // Seven columns are needed by position; fewer fails through fail_index with the count found.
    if (columns.size() < record_columns)
        fail_index(static_cast<int>(columns.size()));
    std::string names;
    std::string values;
    for (std::size_t i = 0; i < record_columns; ++i) {
        names += (i == 0 ? "" : ", ") + db.identifier(columns[i].name);
        values += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
    }
    // The first identity column, as order_column_of_table finds it. A table without one is still
    // inserted into, just without RETURNING.
    const PgTableColumn* order = nullptr;
    for (const PgTableColumn& column : columns)
        if (order == nullptr && column.identity)
            order = &column;

    std::vector<PgParameter> parameters = {PgParameter::integer(number)};
    for (PgParameter& text : text_parameters(record))
        parameters.push_back(std::move(text));
    // Tells the caller whether the statement's result carries the new row's order.
    returns_order = order != nullptr;
    return {"INSERT INTO " + db.identifier(PgStore::table) + " (" + names + ") VALUES (" + values
                + ")" + (order != nullptr ? " RETURNING " + db.identifier(order->name) : ""),
            std::move(parameters)};
}

std::int64_t PgStore::Impl::insert(const ProductRecord& record, std::int32_t number)
{
    bool returns_order = false;
    const PgStatement statement = insert_statement(record, number, returns_order);
    const PgResult result = db.exec(statement.sql, statement.parameters);
    // 0 stands for a table without an identity column, and callers then note no own_last_order.
    return returns_order ? std::stoll(value_text(result.get(), 0, 0)) : 0;
}

bool PgStore::Impl::update(const ProductRecord& record)
{
    if (columns.size() < record_columns)
        fail_index(static_cast<int>(columns.size()));
    const std::string table_name = db.identifier(PgStore::table);
    const std::string order_name = db.identifier(order_column_of_table().name);
    std::string assignments;
    // Columns 2 to 7 take $2 to $7 and $1 is the number, so the parameters line up with the number
    // followed by text_parameters' six.
    for (std::size_t i = 1; i < record_columns; ++i)
        assignments +=
            (i == 1 ? "" : ", ") + db.identifier(columns[i].name) + " = $" + std::to_string(i + 1);
    std::vector<PgParameter> parameters = {PgParameter::integer(record.number)};
    for (PgParameter& text : text_parameters(record))
        parameters.push_back(std::move(text));
    // Only the row with the largest order among those holding the number is changed. When no row
    // holds it, the subquery is NULL and nothing matches.
    const PgResult result =
        db.exec("UPDATE " + table_name + " SET " + assignments + " WHERE " + order_name
                    + " = (SELECT max(" + order_name + ") FROM " + table_name + " WHERE "
                    + db.identifier(number_column_of_table().name) + " = $1)",
                parameters);
    // PQcmdTuples gives the count of updated rows as text, and "0" makes rewrite_record append the
    // record instead.
    return std::string(PQcmdTuples(result.get())) != "0";
}

} // namespace harvester
