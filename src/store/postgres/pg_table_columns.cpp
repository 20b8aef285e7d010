/*
 * Reads one table's columns from the PostgreSQL catalogue in a single query, in column order, with
 * each column's name, character size and identity flag.
 */
#include "store/postgres/pg_table_columns.h"

namespace harvester {

std::vector<PgTableColumn> read_pg_table_columns(PgConnection& db, const std::string& table)
{
    // A character type's size is kept in its type modifier, 4 more than the size.
    const PgResult result =
        db.exec("SELECT attname,"
                " CASE WHEN atttypid IN ('varchar'::regtype, 'bpchar'::regtype)"
                "  AND atttypmod >= 4 THEN atttypmod - 4 ELSE -1 END,"
                " attidentity <> ''"
                " FROM pg_attribute WHERE attrelid = to_regclass($1) AND attnum > 0"
                " AND NOT attisdropped ORDER BY attnum",
                {PgParameter::text(table)});
    std::vector<PgTableColumn> columns;
    // A varchar(40) column reads as 40 and any other type as -1. An unknown table makes
    // to_regclass null, so no rows come back and the list is empty.
    for (int row = 0; row < PQntuples(result.get()); ++row)
        columns.push_back({value_text(result.get(), row, 0),
                           static_cast<std::int32_t>(std::stol(value_text(result.get(), row, 1))),
                           value_text(result.get(), row, 2) == "t"});
    return columns;
}

} // namespace harvester
