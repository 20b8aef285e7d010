#pragma once

#include "harvest/listing_reader.h"
#include "harvest/run_host.h"
#include "text/line_list.h"

#include <cstdint>
#include <vector>

namespace harvester {

// The order of a category's listing pages: which page is fetched next, and how the run ends.
// The rows of the category address's own page are read; the page after it is fetched only to
// choose the ending.
class ListingPages {
public:
    enum class Outcome {
        rows,         // the page's table line is ready: read_rows() gives its rows
        no_rows,      // the page has no table line: fetch the next one
        plain_end,    // the page links to no page past the current one
        finished_end, // the last page read links on: the category is done
    };

    // Starts at the address field's current text.
    explicit ListingPages(RunHost& host);

    // Fetches the next listing page, reads its head and decides from its page links whether to
    // go on. Fails with the index failure when the page has no category line.
    Outcome read_next_page();

    // The category name of the page read last.
    const ByteString& category() const { return category_; }

    // Cuts the table line into its rows: up to the first row without a name, which ends them.
    std::vector<ListingRow> read_rows();

private:
    RunHost& host_;
    ByteString listing_address_;
    std::int32_t page_ = 0;
    LineList lines_;
    ListingReader reader_;
    ByteString category_;
};

} // namespace harvester
