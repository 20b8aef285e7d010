/*
 * Fetches the product pages and pictures of listing rows ahead of their turn, all through one pool
 * of connections (fetches_), spilling each body to a file named by the row's record number.
 * queue() starts a row's page fetch; advance() polls the pool, reads the picture address from each
 * page that finished and starts the picture fetch. take() drives the pool until its row is done,
 * refetches whatever was fetched with cookies older than those a row already taken set, then hands
 * the FetchedRow over and forgets the row. The listing page is fetched through the same pool, so
 * waiting for it also moves the rows ahead.
 */
#include "harvest/rows_ahead.h"

#include "harvest/product_page_reading.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace harvester {

namespace {

// images/.ahead-12.part and html/.ahead-12.part: record 12's picture and product page while
// they wait for its row's turn. Record pictures are named by eight digits and page copies by
// the number and .htm, so no record has these names.
const ByteString ahead_picture_folder = "images";
const ByteString ahead_page_folder = "html";
const ByteString ahead_prefix = ".ahead-";
const ByteString ahead_suffix = ".part";

ByteString ahead_path(const ByteString& folder, std::int32_t number)
{
    return folder + "/" + ahead_prefix + std::to_string(number) + ahead_suffix;
}

} // namespace

RowsAhead::RowsAhead(int connections, ListenerFor listener_for)
    : listener_for_(std::move(listener_for)), fetches_(connections)
{
}

// Clears spill files a killed run left behind. Errors go into the error_code and are ignored, so a
// missing folder simply yields no entries, and only names with both the prefix and the suffix are
// removed.
void RowsAhead::remove_leftovers()
{
    for (const ByteString& folder : {ahead_picture_folder, ahead_page_folder}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(ahead_prefix) && name.ends_with(ahead_suffix))
                std::filesystem::remove(entry.path(), error);
        }
    }
}

// The row is keyed by `index` in rows_. advance() runs right after the page fetch starts, so any
// other row whose fetch has already finished moves on.
void RowsAhead::queue(std::size_t index, const ListingRow& listing_row, std::int32_t number,
                      const std::optional<RefreshAsk>& ask)
{
    Row& row = rows_[index];
    row.product_url = listing_row.product_url;
    row.listing_image_url = listing_row.image_url;
    row.spill_path = ahead_path(ahead_picture_folder, number);
    row.page_spill_path = ahead_path(ahead_page_folder, number);
    row.listener = listener_for_(number);
    row.ask = ask;
    start_page(row);
    advance();
}

// A row with no product URL gets no page fetch, so advance() counts its page as read at once and
// uses the listing's picture address. With an ask, the page is requested conditionally with the
// stored validators.
void RowsAhead::start_page(Row& row)
{
    if (!row.product_url.empty())
        row.page_fetch = fetches_.start(row.product_url, row.listener.get(), row.page_spill_path,
                                        row.ask ? row.ask->page : page_fetcher::Validators{});
}

// keep means the stored picture stands and nothing is fetched; ask means a conditional request
// with the noted validators; fetch means a plain request.
void RowsAhead::start_picture(Row& row)
{
    const RefreshAsk::Picture how =
        row.ask ? row.ask->picture_at(row.fetched.image_url) : RefreshAsk::Picture::fetch;
    row.fetched.picture_kept = how == RefreshAsk::Picture::keep;
    if (!row.fetched.picture_kept)
        row.picture_fetch =
            fetches_.start(row.fetched.image_url, row.listener.get(), row.spill_path,
                           how == RefreshAsk::Picture::ask ? row.ask->picture
                                                           : page_fetcher::Validators{});
}

void RowsAhead::advance()
{
    for (auto& [index, row] : rows_) {
        // A page is read only once: when its fetch has finished, or at once where there was none.
        if (!row.page_read && (!row.page_fetch || fetches_.done(*row.page_fetch))) {
            row.page_read = true;
            row.fetched.image_url = row.listing_image_url;
            if (row.page_fetch) {
                page_fetcher::FetchedBody body = fetches_.take(*row.page_fetch);
                row.page_fetch.reset();
                row.fetched.page_outcome = body.outcome;
                row.page_cookies_before = body.cookies_before;
                row.page_cookie_set = body.cookie_set;
                // A not-modified answer has no body to read a picture address from.
                if (row.ask && body.outcome.not_modified()) {
                    // The page left as it was names the picture it named.
                    row.fetched.image_url = row.ask->picture_address;
                } else {
                    // Only the picture is read from the page now; the page waits as it came (a
                    // large one in its file) until its row's turn reads it whole.
                    row.fetched.image_url = product_page_picture(body, row.listing_image_url);
                }
                row.fetched.page = std::move(body);
            }
            // With no picture address, no picture fetch starts and the picture stays empty.
            if (!row.fetched.image_url.empty())
                start_picture(row);
        }
        // Pictures are collected on every pass, apart from the page step above.
        if (row.picture_fetch && fetches_.done(*row.picture_fetch)) {
            row.fetched.picture = fetches_.take(*row.picture_fetch);
            row.picture_fetch.reset();
        }
    }
}

bool RowsAhead::refetch_stale(Row& row)
{
    // A fetch is stale when the cookie mark it started with is below the highest mark set by a row
    // already taken. The page is checked first: clearing `fetched` also drops the picture, so one
    // restart covers both.
    const bool page_stale = !row.product_url.empty() && row.page_cookies_before < cookies_of_taken_;
    if (page_stale) {
        row.page_read = false;
        // The page's file goes with it, before the new fetch may make it again.
        row.fetched = {};
        start_page(row);
        return true;
    }
    const bool picture_stale = !row.fetched.image_url.empty() && !row.fetched.picture_kept
                               && row.fetched.picture.cookies_before < cookies_of_taken_;
    if (picture_stale) {
        row.fetched.picture = {};
        start_picture(row);
        return true;
    }
    return false;
}

void RowsAhead::queue_listing_page(const ByteString& address,
                                   std::unique_ptr<page_fetcher::FetchListener> listener)
{
    listing_listener_ = std::move(listener);
    listing_fetch_ = fetches_.start(address, listing_listener_.get(), {}, {}, true);
}

// With no listing fetch queued, this returns an empty body. While it waits, rows ahead advance and
// `tick` runs once per wait_tick.
page_fetcher::FetchedBody RowsAhead::take_listing_page(const std::function<void()>& tick)
{
    if (!listing_fetch_)
        return {};
    while (!fetches_.done(*listing_fetch_)) {
        fetches_.run_for(page_fetcher::wait_tick);
        advance();
        tick();
    }
    page_fetcher::FetchedBody body = fetches_.take(*listing_fetch_);
    listing_fetch_.reset();
    return body;
}

// The dropped rows' fetches are taken and discarded so that the pool lets go of them.
void RowsAhead::drop_other_rows(std::size_t kept)
{
    // The run ends after the row kept: no listing page follows it.
    if (listing_fetch_)
        fetches_.take(*listing_fetch_);
    listing_fetch_.reset();
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (it->first == kept) {
            ++it;
            continue;
        }
        if (it->second.page_fetch)
            fetches_.take(*it->second.page_fetch);
        if (it->second.picture_fetch)
            fetches_.take(*it->second.picture_fetch);
        it = rows_.erase(it);
    }
}

// An index that was never queued yields an empty FetchedRow.
FetchedRow RowsAhead::take(std::size_t index, const std::function<void()>& tick)
{
    const auto found = rows_.find(index);
    if (found == rows_.end())
        return {};
    Row& row = found->second;
    do {
        advance();
        while (!done(row)) {
            // A stop request drops the other rows, but this row is still waited for.
            if (row.listener->stop_requested())
                drop_other_rows(index);
            fetches_.run_for(page_fetcher::wait_tick);
            advance();
            tick();
        }
    } while (refetch_stale(row));

    // A fault is reported once, at the row's turn, even if the fetch was retried.
    if (!row.fetched.page_outcome.whole())
        row.listener->stayed_incomplete(row.product_url, row.fetched.page_outcome.fault);
    const page_fetcher::FetchOutcome& picture = row.fetched.picture.outcome;
    if (!row.fetched.image_url.empty() && !picture.whole())
        row.listener->stayed_incomplete(row.fetched.image_url, picture.fault);
    // Raising the mark makes rows fetched before this row's cookies were set be fetched again at
    // their own turn.
    cookies_of_taken_ =
        std::max({cookies_of_taken_, row.page_cookie_set, row.fetched.picture.cookie_set});
    FetchedRow fetched = std::move(row.fetched);
    rows_.erase(found);
    return fetched;
}

} // namespace harvester
