#include "harvest/stored_rows.h"

namespace harvester {

StoredRows::StoredRows(const std::vector<RowIdentity>& stored)
{
    for (const RowIdentity& row : stored)
        ++left_[row];
}

bool StoredRows::take(const ListingRow& row)
{
    if (left_.empty())
        return false;
    const auto stored = left_.find(RowIdentity::of(row.product_url, row.name, row.summary));
    if (stored == left_.end())
        return false;
    if (--stored->second == 0)
        left_.erase(stored);
    ++skipped_;
    return true;
}

} // namespace harvester
