#pragma once

#include "harvest/listing_reader.h"
#include "harvest/run_host.h"
#include "store/product_store.h"
#include "text/line_list.h"

#include <cstdint>

namespace harvester {

enum class RunEnd {
    returned,      // the run is over; the window goes on
    program_ends,  // a stop request ended the program after a stored record
};

// Harvests the category whose address is in the host's address field: the rows of its first
// listing page become numbered records with their page copies and pictures; the page after it
// is fetched only to choose how the run ends. Failures are not caught: they leave run(), and
// the records stored before them stay stored.
class CategoryRun {
public:
    CategoryRun(RunHost& host, ProductStore& store);
    ~CategoryRun();
    CategoryRun(const CategoryRun&) = delete;
    CategoryRun& operator=(const CategoryRun&) = delete;

    RunEnd run();

private:
    enum class PageOutcome { read_rows, fetch_next, plain_end, finished_end };
    enum class RowOutcome { next_row, page_done, program_ends };

    bool start();
    PageOutcome read_listing_page();
    RowOutcome store_next_row();
    void finish();

    RunHost& host_;
    ProductStore& store_;
    bool session_opened_ = false;

    ByteString listing_address_;
    std::int32_t page_ = 0;
    std::int32_t number_ = 0;
    LineList lines_;
    ListingReader listing_;
    ByteString category_;
};

} // namespace harvester
