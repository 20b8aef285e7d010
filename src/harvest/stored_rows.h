#pragma once

#include "harvest/listing_reader.h"
#include "store/run_journal.h"

#include <cstdint>
#include <map>
#include <vector>

namespace harvester {

// The rows an earlier run stored, for the run that continues it: a listing row is matched to a
// stored record by its identity, the k-th row with an identity to the k-th record stored with
// it, so that a product listed twice is stored twice.
class StoredRows {
public:
    StoredRows() = default;
    explicit StoredRows(const std::vector<RowIdentity>& stored);

    // Whether `row` was stored before; a match uses up one stored record.
    bool take(const ListingRow& row);
    // How many rows were matched.
    std::int64_t skipped() const { return skipped_; }

private:
    // How many stored records each identity still has to match.
    std::map<RowIdentity, std::int32_t> left_;
    std::int64_t skipped_ = 0;
};

} // namespace harvester
