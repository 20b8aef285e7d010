/*
 * Answers which rowid holds a record number by reading every row's rowid and number once, at the
 * first look-up, into a map that serves each later look-up until forget drops it.
 */
#include "store/sqlite/record_rows.h"

#include <sqlite3.h>

namespace harvester {

std::optional<std::int64_t> RecordRows::rowid_of(Connection& db, const std::string& table,
                                                 const std::string& rowid,
                                                 const std::string& number_column,
                                                 std::int32_t number)
{
    if (!rows_) {
        std::unordered_map<std::int32_t, std::int64_t> rows;
        // In rowid order, so that the last row with a number is the one kept.
        const Statement pass = db.prepare("SELECT " + rowid + ", " + number_column + " FROM "
                                          + table + " ORDER BY " + rowid);
        const StatementUse use(pass);
        int result;
        while ((result = sqlite3_step(pass.get())) == SQLITE_ROW)
            rows[sqlite3_column_int(pass.get(), 1)] = sqlite3_column_int64(pass.get(), 0);
        if (result != SQLITE_DONE)
            db.fail();
        rows_ = std::move(rows);
    }
    const auto found = rows_->find(number);
    if (found == rows_->end())
        return std::nullopt;
    return found->second;
}

} // namespace harvester
