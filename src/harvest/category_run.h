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

// Harvests the category whose address is in the host's address field. Failures are not
// caught: they leave run() and records stored before them stay stored.
class CategoryRun {
public:
    CategoryRun(RunHost& host, ProductStore& store);
    RunEnd run();

private:
    RunHost& host_;
    ProductStore& store_;
};

} // namespace harvester
