/*
 * Reads what the product table's schema says: its columns with any text length limit, whether it
 * has a rowid and which of SQLite's rowid names still reaches it. read_table_columns applies
 * text_size_limit to each declared type, and its result is what rowid_name checks for hiding
 * columns; quoted_identifier makes names safe to splice into SQL.
 */
#include "store/sqlite/table_columns.h"

#include "text/failure.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace harvester {

namespace {

// The names under which SQLite offers the rowid; a column of that name hides it.
constexpr std::array<const char*, 3> rowid_names = {"rowid", "_rowid_", "oid"};

bool is_without_rowid(Connection& db, const std::string& table)
{
    const Statement query =
        db.prepare("SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1");
    const StatementUse use(query);
    sqlite3_bind_text(query.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
    const int result = sqlite3_step(query.get());
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        db.fail();
    // No row means no such table, which counts as having a rowid.
    return result == SQLITE_ROW && sqlite3_column_int(query.get(), 0) == 1;
}

} // namespace

std::vector<TableColumn> read_table_columns(Connection& db, const std::string& table)
{
    const Statement info = db.prepare("SELECT name, type FROM pragma_table_info(?1, 'main')");
    const StatementUse use(info);
    sqlite3_bind_text(info.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
    std::vector<TableColumn> columns;
    int result;
    while ((result = sqlite3_step(info.get())) == SQLITE_ROW) {
        const auto text_at = [&](int column) {
            const unsigned char* value = sqlite3_column_text(info.get(), column);
            return value != nullptr ? std::string(reinterpret_cast<const char*>(value))
                                    : std::string();
        };
        columns.push_back({text_at(0), text_size_limit(text_at(1))});
    }
    if (result != SQLITE_DONE)
        db.fail();
    return columns;
}

const char* rowid_name(Connection& db, const std::string& table,
                       const std::vector<TableColumn>& columns)
{
    if (is_without_rowid(db, table))
        throw Failure("Table " + table
                      + " is WITHOUT ROWID: the row appended last cannot be found");
    // Names are tried in order, case-insensitively: a table with a column "RowID" gets "_rowid_".
    for (const char* name : rowid_names) {
        bool hidden = false;
        for (const TableColumn& column : columns)
            hidden = hidden || sqlite3_stricmp(column.name.c_str(), name) == 0;
        if (!hidden)
            return name;
    }
    throw Failure("Table " + table
                  + " has columns named rowid, _rowid_ and oid: the row appended last"
                    " cannot be found");
}

std::int32_t text_size_limit(const std::string& declared_type)
{
    std::string type = declared_type;
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // SQLite's own affinity rule: INT anywhere wins over the text names.
    const auto names = [&](const char* word) { return type.find(word) != std::string::npos; };
    // "INTEGER" and "BLOB" give no limit; "VARCHAR(255)" goes on to be parsed.
    if (names("INT") || !(names("CHAR") || names("CLOB") || names("TEXT")))
        return no_text_limit;
    std::size_t at = type.find('(');
    if (at == std::string::npos)
        return no_text_limit;
    ++at;
    // Spaces after the bracket are skipped: "CHARACTER VARYING ( 30)" gives 30.
    while (at < type.size() && type[at] == ' ')
        ++at;
    // A bracket with no digits after it, as in "TEXT()", gives no limit.
    if (at >= type.size() || !std::isdigit(static_cast<unsigned char>(type[at])))
        return no_text_limit;
    std::int64_t limit = 0;
    // The running value is capped at the int32 maximum, so an overlong number gives 2147483647
    // rather than overflowing.
    for (; at < type.size() && std::isdigit(static_cast<unsigned char>(type[at])); ++at)
        limit = std::min<std::int64_t>(limit * 10 + (type[at] - '0'),
                                       std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(limit);
}

std::string quoted_identifier(const std::string& name)
{
    std::string quoted = "\"";
    // a"b becomes "a""b".
    for (const char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

} // namespace harvester
