#include "harvest/listing_pages.h"

#include "fetch/page_fetcher.h"

#include <utility>

namespace harvester {

namespace {
const ByteString page_parameter = "?page_=";
} // namespace

ListingPages::ListingPages(RunHost& host) : host_(host), listing_address_(host.address_text()) {}

ListingPages::Outcome ListingPages::read_next_page()
{
    lines_.set_text(page_fetcher::fetch_text(listing_address_));
    const ListingHead head = reader_.read_listing_head(lines_, page_);
    category_ = head.category;

    // A page that links to no page past the current one ends the category as it is.
    if (page_ > head.largest_page)
        return Outcome::plain_end;
    // Only the first page's rows are read; the second page only chooses the ending.
    ++page_;
    if (page_ == 2) {
        page_ = -1;
        lines_.clear();
        return Outcome::finished_end;
    }
    listing_address_ = host_.address_text() + page_parameter + int_text(page_);

    const bool table = reader_.first_row(lines_);
    // The work line holds the table now; the rest of the page is not needed.
    lines_.clear();
    return table ? Outcome::rows : Outcome::no_rows;
}

std::vector<ListingRow> ListingPages::read_rows()
{
    std::vector<ListingRow> rows;
    for (;;) {
        NextRow next = reader_.next_row();
        if (next.row.name.empty())
            return rows;
        rows.push_back(std::move(next.row));
        if (!next.more)
            return rows;
    }
}

} // namespace harvester
