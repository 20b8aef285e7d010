#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace harvester {

// What a run, or a batch of runs, did: the records it appended, those stored before that it
// fetched again, the rows it skipped as stored before, the listing pages it read, how long it
// took and how many bytes it fetched. A record fetched again counts once: as mended when it came
// whole, else as still incomplete.
struct RunSummary {
    std::int64_t appended = 0;
    // The records stored before and rewritten with a fetch that came whole.
    std::int64_t mended = 0;
    std::int64_t skipped = 0;
    // The numbers of the records appended whose product page or picture did not come whole.
    std::vector<std::int32_t> incomplete;
    std::int64_t pages_read = 0;
    std::chrono::milliseconds time{0};
    std::int64_t bytes_fetched = 0;
    // The numbers of the records stored before, fetched again and still not whole: rewritten
    // with what was no worse, or left as they were.
    std::vector<std::int32_t> still_incomplete;
    // The records an update rewrote because the site changed them, and those it noted gone
    // from their category's listing.
    std::int64_t changed = 0;
    std::int64_t gone = 0;

    // Adds a run's figures to a batch's.
    void add(const RunSummary& run);

    // "3 records appended, 1 mended, 2 still incomplete (numbers 4, 9), 12 skipped as stored
    // before, 1 incomplete (number 7), 2 listing pages read, 4.2 s, 1.3 MB fetched"; the still
    // incomplete only where there are any, and "N changed, N gone" after the mended only where
    // an update found any.
    std::string text() const;
};

} // namespace harvester
