#pragma once

#include "store/sqlite/sqlite_handles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace harvester {

// Where each record number's row lies in the product table: the rowid of the row appended last
// with it, read in one pass over the table's numbers. The table has no index on its Number (and
// gets none: it is the user's), so that an update looking its stored records up one after another
// would otherwise read the table again for each. What the pass found holds until the table
// changes under it: the store forgets it at each append and when it closes.
class RecordRows {
public:
    // The rowid of record `number`'s row as the pass found it, making the pass on `db` first
    // where none is kept; none for a number without a row then.
    std::optional<std::int64_t> rowid_of(Connection& db, const std::string& table,
                                         const std::string& rowid, const std::string& number_column,
                                         std::int32_t number);
    void forget() { rows_.reset(); }

private:
    std::optional<std::unordered_map<std::int32_t, std::int64_t>> rows_;
};

} // namespace harvester
