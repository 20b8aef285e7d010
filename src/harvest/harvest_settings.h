#pragma once

#include "fetch/page_fetcher.h"
#include "harvest/harvest_log.h"

namespace harvester {

// Everything a harvest is told from outside, as one value: each front end builds it from its
// options and hands it to the batch and the runs; a run opens its session with `fetch`.
struct HarvestSettings {
    page_fetcher::FetchSettings fetch;
    HarvestLog log;
};

} // namespace harvester
