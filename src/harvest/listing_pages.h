#pragma once

#include "fetch/page_fetcher.h"
#include "harvest/listing_reader.h"
#include "harvest/run_host.h"
#include "text/line_list.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace harvester {

// The order of a category's listing pages: which page is fetched next, and how the run ends.
//
// As the program has always done it, the rows of the category address's own page are read and
// the page after it is fetched only to choose the ending. With every page asked for, a
// category whose first page links to a page number of 1 or more has the rows of each page
// read, page k + 1 following page k as long as page k links to a number above k, up to the
// bound on pages read; a category of one page is read as always.
class ListingPages {
public:
    enum class Outcome {
        rows,         // the page's rows are in `rows`
        no_rows,      // the page has no table line: the next page follows
        plain_end,    // the page links to no page past the current one
        finished_end, // the category is done
        stopped,      // a stop cut the page's fetch: the run ends as after a stop
    };

    // One listing page read.
    struct Page {
        Outcome outcome = Outcome::no_rows;
        ByteString category;
        // Up to the first row without a name, which ends them.
        std::vector<ListingRow> rows;
        // Counted from 1, and the last page number the page links to, plus 1 (at least the
        // page's own): for progress only.
        std::int32_t number = 0;
        std::int32_t pages = 0;
    };

    // Starts at the address field's current text. `all_pages` reads every page, at most
    // `max_pages` of them.
    ListingPages(RunHost& host, bool all_pages = false, std::int32_t max_pages = 1000);

    // Fetches the next listing page, reads its head and rows and decides from its page links
    // whether to go on. Fails with the index failure when the page has no category line. A page
    // whose fetch a stop cut is not read: what came of it may end anywhere.
    Page read_next_page();
    // The same in two steps, for a page fetched elsewhere: the page that ends the category
    // without a fetch, or nullopt when `next_address` is to be fetched and its text given to
    // read_fetched_page.
    std::optional<Page> page_without_fetch();
    const ByteString& next_address() const { return listing_address_; }
    Page read_fetched_page(const ByteString& text, const page_fetcher::FetchOutcome& outcome);

    // Whether every page is read (the first page linked on and every page was asked for).
    bool every_page() const { return every_page_; }
    // Whether the run ended because it had read as many pages as it may while the last one
    // still linked on.
    bool stopped_at_max_pages() const { return stopped_at_max_; }
    // Once the category has ended: whether every one of its rows was read, every page of it
    // (not stopped by the bound on pages read), or its one page.
    bool read_whole() const { return every_page_ ? !stopped_at_max_ : !first_links_on_; }
    std::int32_t pages_read() const { return pages_read_; }
    // The bytes of the listing pages fetched.
    std::int64_t bytes_fetched() const { return bytes_fetched_; }

private:
    Page read_rows_of(Page page);
    ListingHead read_head(const page_fetcher::FetchOutcome& outcome);

    RunHost& host_;
    const bool all_pages_;
    const std::int32_t max_pages_;
    ByteString listing_address_;
    std::int32_t page_ = 0;
    std::int32_t pages_read_ = 0;
    std::int64_t bytes_fetched_ = 0;
    bool every_page_ = false;
    bool links_on_ = false; // of the page read last, with every page read
    bool stopped_at_max_ = false;
    bool first_links_on_ = false; // the first page links to a page after it
    LineList lines_;
    ListingReader reader_;
};

} // namespace harvester
