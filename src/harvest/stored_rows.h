#pragma once

#include "harvest/listing_reader.h"
#include "store/harvest_journal.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace harvester {

// The records earlier runs stored, for a run that continues one or keeps a folder current: a
// listing row is matched to a stored record by its identity, the k-th row with an identity to
// the k-th record stored with it, so that a product listed twice is stored twice.
class StoredRows {
public:
    StoredRows() = default;
    explicit StoredRows(const std::vector<JournalRecord>& stored);

    // The stored record that `row` matches, which it uses up; none when the row has no record
    // left to match.
    std::optional<JournalRecord> take(const ListingRow& row);
    // How many rows were matched.
    std::int64_t matched() const { return matched_; }
    // The stored records no row has matched yet, in no particular order.
    std::vector<JournalRecord> left() const;

private:
    // The stored records of each identity not matched yet, in the order they were stored.
    std::map<RowIdentity, std::deque<JournalRecord>> left_;
    std::int64_t matched_ = 0;
};

} // namespace harvester
