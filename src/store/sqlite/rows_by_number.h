#pragma once

#include "store/sqlite/sqlite_handles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace harvester {

// Where each record's row lies in the product table, which has no index on its numbers: the
// row appended last with each number, read in one pass the first time a record is looked up
// and kept as this connection appends rows. An update looks up the record of every listing
// row; by the number alone each look-up would read the whole table.
//
// What another program changes in the table meanwhile is not seen: a caller reads the row it
// is given together with its number, and looks the number up in the table when they differ.
class RowsByNumber {
public:
    // The row holding `number`, or none when no row holds it. `rowid` and `number_column` are
    // the names of the table's row id and number column, quoted.
    std::optional<sqlite3_int64> row_of(Connection& db, const std::string& table,
                                        const std::string& rowid, const std::string& number_column,
                                        std::int32_t number);
    // A row this connection appended and committed.
    void appended(std::int32_t number, sqlite3_int64 row);
    // Read again at the next look-up (another connection, or the table changed).
    void forget();

private:
    std::unordered_map<std::int32_t, sqlite3_int64> rows_;
    bool read_ = false;
};

} // namespace harvester
