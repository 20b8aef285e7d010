#pragma once

#include "fetch/page_fetcher.h"
#include "harvest/harvest_log.h"
#include "harvest/site_robots.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace harvester {

// How a run's records reach the disk: the page copies and pictures of the rows written one after
// another are synced together, up to `rows` of them or those written within `wait`, and then
// their records are committed in order, each in a transaction of its own. A stop, a failure and
// the run's end commit what was written before them.
struct CommitGroups {
    std::size_t rows = 64;
    std::chrono::milliseconds wait{1000};
};

// Everything a harvest is told from outside, as one value: each front end builds it from its
// options and hands it to the batch and the runs; a run opens its session with `fetch`.
struct HarvestSettings {
    page_fetcher::FetchSettings fetch;
    HarvestLog log;
    // Every listing page of a category instead of the first one's rows, at most max_pages
    // pages read.
    bool all_pages = false;
    std::int32_t max_pages = 1000;
    // Each listing row that a run of the same address stored before is not stored again.
    bool update = false;
    // With update: every listing row matched to a stored whole record has its product page
    // and picture fetched again, and the record is rewritten where anything differs.
    bool refresh = false;
    CommitGroups commits;
    // The libpq connection string of a shared PostgreSQL database to harvest into; empty for
    // zevaro.mdb in the working folder. It may carry a password: it is never shown or logged.
    std::string database;
    // How long a line of a shared batch stays this harvester's without a renewal.
    std::chrono::milliseconds line_lease{30000};
    // With --robots: the robots.txt each run obeys, kept for the runs of the same harvest;
    // null for none, and robots.txt is never asked for.
    std::shared_ptr<SiteRobots> robots;
};

} // namespace harvester
