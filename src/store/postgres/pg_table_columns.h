#pragma once

#include "store/postgres/pg_handles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harvester {

// What the store needs to know of one column of the product table in PostgreSQL.
struct PgTableColumn {
    std::string name;
    // Characters a character varying(n) or character(n) column takes at most; pg_no_text_limit
    // for every other column.
    std::int32_t text_limit;
    // An identity column: its values count the rows in the order they were appended.
    bool identity;
};

constexpr std::int32_t pg_no_text_limit = -1;

// The columns of `table`, found as an unquoted name is found (through the search path), in
// their order; empty when there is no such table.
std::vector<PgTableColumn> read_pg_table_columns(PgConnection& db, const std::string& table);

} // namespace harvester
