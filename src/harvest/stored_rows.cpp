/*
 * Matches listing rows to records stored before by their row identity. Each stored record is given
 * out once, in the order given, and the records never taken are what left returns.
 */
#include "harvest/stored_rows.h"

namespace harvester {

StoredRows::StoredRows(const std::vector<JournalRecord>& stored)
{
    for (const JournalRecord& record : stored)
        left_[record.row].push_back(record);
}

std::optional<JournalRecord> StoredRows::take(const ListingRow& row)
{
    if (left_.empty())
        return std::nullopt;
    const auto stored = left_.find(RowIdentity::of(row.product_url, row.name, row.summary));
    if (stored == left_.end())
        return std::nullopt;
    // Records with the same identity queue up, so the n-th matching row takes the n-th stored
    // record. An emptied key is erased so that the empty check can short-cut later lookups.
    JournalRecord record = std::move(stored->second.front());
    stored->second.pop_front();
    if (stored->second.empty())
        left_.erase(stored);
    ++matched_;
    return record;
}

std::vector<JournalRecord> StoredRows::left() const
{
    std::vector<JournalRecord> records;
    for (const auto& [identity, stored] : left_)
        records.insert(records.end(), stored.begin(), stored.end());
    return records;
}

} // namespace harvester
