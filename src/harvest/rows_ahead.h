#pragma once

#include "fetch/concurrent_fetches.h"
#include "fetch/page_fetcher.h"
#include "harvest/listing_reader.h"
#include "harvest/refresh_ask.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace harvester {

// What the fetches of one row brought: its product page, and the picture that the page (or,
// without one, the listing row) names, each with whether it came whole.
struct FetchedRow {
    // The product page as it came, in memory or past most_held_in_memory in its file, which
    // goes with it; none without one.
    page_fetcher::FetchedBody page;
    page_fetcher::FetchOutcome page_outcome;
    ByteString image_url;
    page_fetcher::FetchedBody picture; // not responded when there is no picture address
    // A refresh did not ask for the picture: the stored one is kept (RefreshAsk::Picture::keep).
    bool picture_kept = false;
};

// The product pages and pictures of the rows ahead of the one being stored, fetched over
// several connections at once and held until their row's turn: nothing is written for a row
// before then but a picture or product page too large to hold in memory, which waits in a file
// of its own in images/ or html/ under a name no record has, and is read back at its row's turn. A
// row's picture is fetched once its page said which one it is. At its row's turn, a fetch whose
// request went out before an earlier row's answer set a cookie is made again, with the cookies one
// connection would have sent; a fetch that did not come whole is told to the row's listener then,
// and only for a row that is taken.
class RowsAhead {
public:
    // Hears the faults of the fetches of the record numbered `number`.
    using ListenerFor =
        std::function<std::unique_ptr<page_fetcher::FetchListener>(std::int32_t number)>;

    RowsAhead(int connections, ListenerFor listener_for);

    bool queued(std::size_t row) const { return rows_.count(row) != 0; }
    std::size_t rows_queued() const { return rows_.size(); }
    // Starts the fetches of listing row `row`, to be stored as record `number`; with `ask`, as a
    // refresh asks for them again.
    void queue(std::size_t row, const ListingRow& listing_row, std::int32_t number,
               const std::optional<RefreshAsk>& ask = std::nullopt);
    // What the row's fetches brought, once they are all done; drives every transfer meanwhile
    // and calls `tick` at least every wait_tick. The row is forgotten. Once the row's listener
    // asks for a stop, the fetches of every other row are dropped.
    FetchedRow take(std::size_t row, const std::function<void()>& tick);

    // The next listing page, fetched over the same connections before the rows' fetches waiting
    // for one, so that the rows of the page after the current one are ready at its end.
    // `listener` hears of its faults.
    void queue_listing_page(const ByteString& address,
                            std::unique_ptr<page_fetcher::FetchListener> listener);
    bool listing_page_queued() const { return listing_fetch_.has_value(); }
    bool listing_page_done() const { return listing_fetch_ && fetches_.done(*listing_fetch_); }
    // What the listing page's fetch brought, once done; drives every transfer meanwhile as take
    // does.
    page_fetcher::FetchedBody take_listing_page(const std::function<void()>& tick);

    // Removes the files of pictures and pages fetched ahead that a killed program left in
    // images/ and html/.
    static void remove_leftovers();

private:
    using Id = page_fetcher::ConcurrentFetches::Id;
    struct Row {
        ByteString product_url;
        ByteString listing_image_url;
        ByteString spill_path;      // the picture's, past most_held_in_memory
        ByteString page_spill_path; // the product page's
        std::unique_ptr<page_fetcher::FetchListener> listener;
        std::optional<RefreshAsk> ask;
        std::optional<Id> page_fetch;
        std::optional<Id> picture_fetch;
        FetchedRow fetched;
        bool page_read = false;
        // The cookie counts of the page's fetch (see FetchedBody).
        std::uint64_t page_cookies_before = 0;
        std::uint64_t page_cookie_set = 0;
    };

    // Moves every row on whose fetches have ended: a page read gives its picture's fetch.
    void advance();
    static bool done(const Row& row) { return row.page_read && !row.picture_fetch; }
    // Makes again the fetches of `row` that an earlier row's cookie came too late for; false
    // when none was.
    bool refetch_stale(Row& row);
    void drop_other_rows(std::size_t kept);
    // Starts the row's page fetch, and its picture's once the page said which one it is.
    void start_page(Row& row);
    void start_picture(Row& row);

    ListenerFor listener_for_;
    std::map<std::size_t, Row> rows_;
    // The last cookie count that an answer for a row taken so far made.
    std::uint64_t cookies_of_taken_ = 0;
    std::unique_ptr<page_fetcher::FetchListener> listing_listener_;
    std::optional<Id> listing_fetch_;
    // Goes before the rows and the listing page, whose listeners its fetches use.
    page_fetcher::ConcurrentFetches fetches_;
};

} // namespace harvester
