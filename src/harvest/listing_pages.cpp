#include "harvest/listing_pages.h"

#include "fetch/page_fetcher.h"
#include "text/cp1251.h"
#include "text/failure.h"

#include <algorithm>
#include <utility>

namespace harvester {

namespace {
const ByteString page_parameter = "?page_=";
} // namespace

ListingPages::ListingPages(RunHost& host, bool all_pages, std::int32_t max_pages)
    : host_(host),
      all_pages_(all_pages),
      max_pages_(std::max<std::int32_t>(max_pages, 1)),
      listing_address_(host.address_text())
{
}

ListingPages::Page ListingPages::read_next_page()
{
    if (std::optional<Page> end = page_without_fetch())
        return std::move(*end);
    page_fetcher::FetchOutcome outcome;
    const ByteString text = page_fetcher::fetch_text(listing_address_, outcome);
    return read_fetched_page(text, outcome);
}

std::optional<ListingPages::Page> ListingPages::page_without_fetch()
{
    if (!every_page_)
        return std::nullopt;
    Page page;
    page.outcome = Outcome::finished_end;
    // After the rows of a page that links no further, the category is done.
    if (!links_on_)
        return page;
    if (pages_read_ == max_pages_) {
        stopped_at_max_ = true;
        return page;
    }
    return std::nullopt;
}

ListingPages::Page ListingPages::read_fetched_page(const ByteString& text,
                                                   const page_fetcher::FetchOutcome& outcome)
{
    Page page;
    bytes_fetched_ += static_cast<std::int64_t>(text.size());
    if (outcome.cut_by_stop()) {
        page.outcome = Outcome::stopped;
        return page;
    }
    lines_.set_text(text);
    const ListingHead head = read_head(outcome);
    ++pages_read_;
    page.category = head.category;
    page.number = page_ + 1;
    page.pages = std::max(ListingReader::last_page_linked(lines_), page_) + 1;

    if (page_ == 0)
        first_links_on_ = head.largest_page >= 1;
    if (page_ == 0 && all_pages_ && head.largest_page >= 1)
        every_page_ = true;
    if (every_page_) {
        links_on_ = head.largest_page > page_;
        ++page_;
        listing_address_ = host_.address_text() + page_parameter + int_text(page_);
        return read_rows_of(std::move(page));
    }

    // A page that links to no page past the current one ends the category as it is.
    if (page_ > head.largest_page) {
        page.outcome = Outcome::plain_end;
        return page;
    }
    // Only the first page's rows are read; the second page only chooses the ending.
    ++page_;
    if (page_ == 2) {
        page_ = -1;
        lines_.clear();
        page.outcome = Outcome::finished_end;
        return page;
    }
    listing_address_ = host_.address_text() + page_parameter + int_text(page_);
    return read_rows_of(std::move(page));
}

// A page without its head fails as the reader says; when its fetch did not come whole, the
// failure names the fetch and why.
ListingHead ListingPages::read_head(const page_fetcher::FetchOutcome& outcome)
{
    try {
        return reader_.read_listing_head(lines_, page_);
    } catch (const Failure& failure) {
        if (outcome.whole())
            throw;
        throw Failure(failure.what(), failure.io_code(),
                      "the category page " + cp1251_to_utf8(listing_address_)
                          + " could not be fetched: " + outcome.fault);
    }
}

ListingPages::Page ListingPages::read_rows_of(Page page)
{
    const bool table = reader_.first_row(lines_);
    // The work line holds the table now; the rest of the page is not needed.
    lines_.clear();
    if (!table) {
        page.outcome = Outcome::no_rows;
        return page;
    }
    page.outcome = Outcome::rows;
    for (;;) {
        NextRow next = reader_.next_row();
        if (next.row.name.empty())
            return page;
        page.rows.push_back(std::move(next.row));
        if (!next.more)
            return page;
    }
}

} // namespace harvester
