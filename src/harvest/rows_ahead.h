#pragma once

#include "fetch/concurrent_fetches.h"
#include "fetch/page_fetcher.h"
#include "harvest/listing_reader.h"
#include "text/line_list.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace harvester {

// What the fetches of one row brought: its product page, and the picture that the page (or,
// without one, the listing row) names.
struct FetchedRow {
    LineList page; // the product page split into lines as it came; none without one
    ByteString image_url;
    page_fetcher::FetchedBody picture; // not responded when there is no picture address
};

// The product pages and pictures of the rows ahead of the one being stored, fetched over
// several connections at once and held in memory until their row's turn: nothing is written
// for a row before then. A row's picture is fetched once its page said which one it is.
class RowsAhead {
public:
    // Hears the faults of the fetches of the record numbered `number`.
    using ListenerFor =
        std::function<std::unique_ptr<page_fetcher::FetchListener>(std::int32_t number)>;

    RowsAhead(int connections, ListenerFor listener_for);

    bool queued(std::size_t row) const { return rows_.count(row) != 0; }
    std::size_t rows_queued() const { return rows_.size(); }
    // Starts the fetches of listing row `row`, to be stored as record `number`.
    void queue(std::size_t row, const ListingRow& listing_row, std::int32_t number);
    // What the row's fetches brought, once they are all done; drives every transfer meanwhile
    // and calls `tick` at least every wait_tick. The row is forgotten.
    FetchedRow take(std::size_t row, const std::function<void()>& tick);

private:
    using Id = page_fetcher::ConcurrentFetches::Id;
    struct Row {
        ByteString listing_image_url;
        std::unique_ptr<page_fetcher::FetchListener> listener;
        std::optional<Id> page_fetch;
        std::optional<Id> picture_fetch;
        FetchedRow fetched;
        bool page_read = false;
    };

    // Moves every row on whose fetches have ended: a page read gives its picture's fetch.
    void advance();
    static bool done(const Row& row) { return row.page_read && !row.picture_fetch; }

    ListenerFor listener_for_;
    std::map<std::size_t, Row> rows_;
    // Goes before the rows, whose listeners its fetches use.
    page_fetcher::ConcurrentFetches fetches_;
};

} // namespace harvester
