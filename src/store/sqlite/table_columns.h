#pragma once

#include "store/sqlite/sqlite_handles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harvester {

// What the store needs to know of one column of the product table.
struct TableColumn {
    std::string name;
    // Characters a text column takes at most, from a declared type such as VARCHAR(255);
    // no_text_limit for every other column.
    std::int32_t text_limit;
};

constexpr std::int32_t no_text_limit = -1;

// The table's columns in their order, as PRAGMA table_info lists them; empty when there is no
// such table.
std::vector<TableColumn> read_table_columns(Connection& db, const std::string& table);

// The first of SQLite's names for the rowid that no column of the table hides: the order in
// which the rows were appended. Fails for a WITHOUT ROWID table, which has none, and for one
// whose columns hide all three names.
const char* rowid_name(Connection& db, const std::string& table,
                       const std::vector<TableColumn>& columns);

// The size limit of a declared column type: a type of text affinity (it names CHAR, CLOB or
// TEXT and not INT) with a number in brackets, as in VARCHAR(255) or CHARACTER VARYING (30).
std::int32_t text_size_limit(const std::string& declared_type);

// name as an SQL identifier: in double quotes, inner double quotes doubled.
std::string quoted_identifier(const std::string& name);

} // namespace harvester
