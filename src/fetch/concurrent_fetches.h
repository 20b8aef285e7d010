#pragma once

#include "fetch/page_fetcher.h"
#include "text/byte_string.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace harvester::page_fetcher {

// What one fetch brought, as fetch_text and fetch_to_file would have had it.
struct FetchedBody {
    // Whether a response came at all: where fetch_to_file would have made its file.
    bool responded = false;
    // The final response's body in the pieces of at most piece_size bytes that fetch_to_file
    // would have written with a write call each.
    std::vector<ByteString> pieces;

    // The whole body, as fetch_text gives it.
    ByteString text() const;
};

// Writes what a fetch brought to the file at `path` as fetch_to_file would have: no file when no
// response came, else each piece with its own write call. Gives the bytes written.
std::int32_t save_fetched_body(const FetchedBody& body, const ByteString& path);

// Several fetches under way at once over up to `connections` connections, their bodies held in
// memory until taken. Each fetch is a GET as fetch_text makes it (the same handle setup, cookies
// shared with the session) and brings what fetch_text and fetch_to_file would have brought for
// the same answers. A transient fault makes that fetch wait its own pause and start over while
// the others go on; an answer asking every client to hold back (429, 503) makes every fetch's
// next attempt wait until that pause is over. Nothing happens between calls of run_for, while
// the time-outs go on counting: the caller drives the fetches often.
class ConcurrentFetches {
public:
    using Id = std::uint64_t;
    static constexpr int most_connections = page_fetcher::most_connections;

    // Takes the open session's time-outs, retry policy and cookies, and the listener set now.
    // Without an open session every fetch is done at once and brings nothing. `connections` is
    // taken within 1 to most_connections.
    explicit ConcurrentFetches(int connections);
    ~ConcurrentFetches();
    ConcurrentFetches(const ConcurrentFetches&) = delete;
    ConcurrentFetches& operator=(const ConcurrentFetches&) = delete;

    // Queues a fetch of `address`. Fetches begin in the order they were queued, each when a
    // connection is free. `listener` hears of this fetch's faults (null: the listener taken at
    // construction) and must stay alive while the fetch does; its wait_tick is not called.
    Id start(const ByteString& address, FetchListener* listener);
    // Whether the fetch has ended, with a body or with nothing to bring; false for an unknown id.
    bool done(Id id) const;
    // Drives the transfers for at most `most`, returning earlier once a fetch has ended or when
    // no fetch is left to drive. While a fetch waits before its next attempt, the listener taken
    // at construction has its wait_tick called at least every wait_tick.
    void run_for(std::chrono::milliseconds most);
    // Hands over what a done fetch brought and forgets the fetch. A fetch not done yet is
    // dropped and brings nothing, as does an unknown id.
    FetchedBody take(Id id);
    // Drops every fetch, done or not. A wait the server asked for still holds.
    void cancel_all();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace harvester::page_fetcher
