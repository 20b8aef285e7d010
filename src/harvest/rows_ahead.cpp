#include "harvest/rows_ahead.h"

#include "harvest/product_page_reader.h"

namespace harvester {

RowsAhead::RowsAhead(int connections, ListenerFor listener_for)
    : listener_for_(std::move(listener_for)), fetches_(connections)
{
}

void RowsAhead::queue(std::size_t index, const ListingRow& listing_row, std::int32_t number)
{
    Row& row = rows_[index];
    row.listing_image_url = listing_row.image_url;
    row.listener = listener_for_(number);
    if (!listing_row.product_url.empty())
        row.page_fetch = fetches_.start(listing_row.product_url, row.listener.get());
    advance();
}

void RowsAhead::advance()
{
    for (auto& [index, row] : rows_) {
        if (!row.page_read && (!row.page_fetch || fetches_.done(*row.page_fetch))) {
            row.page_read = true;
            row.fetched.image_url = row.listing_image_url;
            if (row.page_fetch) {
                // Split once: the row's turn writes the page copy from these lines and cleans
                // them; only the picture is read from them now.
                row.fetched.page.set_text(fetches_.take(*row.page_fetch).text());
                row.page_fetch.reset();
                row.fetched.image_url =
                    product_page_picture(row.fetched.page, row.listing_image_url);
            }
            if (!row.fetched.image_url.empty())
                row.picture_fetch = fetches_.start(row.fetched.image_url, row.listener.get());
        }
        if (row.picture_fetch && fetches_.done(*row.picture_fetch)) {
            row.fetched.picture = fetches_.take(*row.picture_fetch);
            row.picture_fetch.reset();
        }
    }
}

FetchedRow RowsAhead::take(std::size_t index, const std::function<void()>& tick)
{
    const auto found = rows_.find(index);
    if (found == rows_.end())
        return {};
    advance();
    while (!done(found->second)) {
        fetches_.run_for(page_fetcher::wait_tick);
        advance();
        tick();
    }
    FetchedRow fetched = std::move(found->second.fetched);
    rows_.erase(found);
    return fetched;
}

} // namespace harvester
