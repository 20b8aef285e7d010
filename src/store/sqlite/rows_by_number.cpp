/*
 * Keeps a map from record number to the last rowid holding it. The map is filled by one pass over
 * the table at the first look-up after construction or forget, and appended keeps it current for
 * rows this connection adds.
 */
#include "store/sqlite/rows_by_number.h"

namespace harvester {

std::optional<sqlite3_int64> RowsByNumber::row_of(Connection& db, const std::string& table,
                                                  const std::string& rowid,
                                                  const std::string& number_column,
                                                  std::int32_t number)
{
    // read_ tells a table not yet read apart from one that was read and found empty, whose map is
    // also empty.
    if (!read_) {
        rows_.clear();
        // Only integers: a text or a real in the column never equals a record's number, as
        // "WHERE Number = ?" would not match it either.
        const Statement rows =
            db.prepare("SELECT " + rowid + ", " + number_column + " FROM " + table
                       + " WHERE typeof(" + number_column + ") = 'integer' ORDER BY " + rowid);
        const StatementUse use(rows);
        int result = SQLITE_ROW;
        while ((result = sqlite3_step(rows.get())) == SQLITE_ROW) {
            const sqlite3_int64 value = sqlite3_column_int64(rows.get(), 1);
            // A number outside the int32 range can never be a record's, and casting it would wrap
            // onto one that can.
            if (value >= INT32_MIN && value <= INT32_MAX)
                rows_[static_cast<std::int32_t>(value)] = sqlite3_column_int64(rows.get(), 0);
        }
        if (result != SQLITE_DONE)
            db.fail();
        read_ = true;
    }
    const auto found = rows_.find(number);
    if (found == rows_.end())
        return std::nullopt;
    return found->second;
}

void RowsByNumber::appended(std::int32_t number, sqlite3_int64 row)
{
    // Before the first pass nothing is kept: that pass finds the appended row itself.
    if (read_)
        rows_[number] = row;
}

void RowsByNumber::forget()
{
    rows_.clear();
    read_ = false;
}

} // namespace harvester
