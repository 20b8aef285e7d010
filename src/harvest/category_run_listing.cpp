#include "harvest/category_run.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace harvester {

// Over several connections, with every page read, the listing pages after the first are fetched
// over the rows' connections, each asked for as soon as the page before it is read and before
// the rows' fetches waiting for a connection: the rows of the next page are then ready when
// the current page ends. Each page is read in its turn as the run's own fetch would have read
// it, and its failure waits for its turn as well.

// Whether a page may follow the last one read: none follows a page that ended the category or
// failed.
bool CategoryRun::listing_goes_on() const
{
    if (!pages_->every_page())
        return false;
    if (pages_ahead_.empty())
        return true;
    const PageAhead& last = pages_ahead_.back();
    return !last.failure && last.page.outcome != ListingPages::Outcome::plain_end
           && last.page.outcome != ListingPages::Outcome::finished_end
           && last.page.outcome != ListingPages::Outcome::stopped;
}

// Asks for the page after the last one read, unless it is under way already; a category that
// ends there without a fetch gets its end as the page ahead.
void CategoryRun::ask_for_listing_page()
{
    if (ahead_->listing_page_queued() || !listing_goes_on())
        return;
    if (std::optional<ListingPages::Page> end = pages_->page_without_fetch()) {
        PageAhead ahead;
        ahead.page = std::move(*end);
        ahead.rows_begin = next_sequence_;
        ahead.rows_end = next_sequence_;
        pages_ahead_.push_back(std::move(ahead));
        return;
    }
    ahead_->queue_listing_page(pages_->next_address(),
                               std::make_unique<RunFetchEvents>(host_, settings_.log, [] {
                                   return std::string("listing page");
                               }));
}

// Reads the listing page fetched and plans its rows, then asks for the page after it.
void CategoryRun::read_listing_fetched(const page_fetcher::FetchedBody& body)
{
    PageAhead ahead;
    ahead.rows_begin = next_sequence_;
    try {
        ahead.page = pages_->read_fetched_page(body.text(), body.outcome);
        plan_rows(ahead.page.rows);
    } catch (const std::exception&) {
        ahead.failure = std::current_exception();
    }
    ahead.rows_end = next_sequence_;
    pages_ahead_.push_back(std::move(ahead));
    ask_for_listing_page();
}

} // namespace harvester
