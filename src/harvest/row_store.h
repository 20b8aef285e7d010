#pragma once

#include "harvest/listing_reader.h"
#include "harvest/rows_ahead.h"
#include "store/product_record.h"
#include "store/product_store.h"
#include "store/run_journal.h"
#include "text/line_list.h"

#include <cstdint>
#include <functional>

namespace harvester {

// Stores one listing row as a record: the product page's copy and the picture are written
// first and synced to the disk (with their folders where they are new), then the record goes
// into the table with its journal entry, which notes the files' sizes and digests. The page and
// picture are fetched here, or taken from what was fetched ahead for the row.
class RowStore {
public:
    explicit RowStore(ProductStore& store) : store_(store) {}

    // Stores `row` of `category` as record `number`; `fetched` is what the rows ahead brought
    // for it, null to fetch now. `run_id` gives the run's journal entry, asked for only once
    // the row's files are written. The row's texts move into the record, which comes back.
    ProductRecord store_row(ListingRow& row, const ByteString& category, std::int32_t number,
                            FetchedRow* fetched, const std::function<std::int64_t()>& run_id);

private:
    ProductStore& store_;
    // The product page: its lines as fetched, then cleaned down to the record's page text.
    LineList lines_;
};

} // namespace harvester
