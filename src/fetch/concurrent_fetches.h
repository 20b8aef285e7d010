#pragma once

#include "fetch/page_fetcher.h"
#include "text/byte_string.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace harvester::page_fetcher {

class SpillFile;

// A body fetched ahead is held in memory up to this size; past it, when the fetch was given a
// file for it, the body goes there.
inline constexpr std::size_t most_held_in_memory = 1 << 20;

// What one fetch brought, as fetch_text and fetch_to_file would have had it.
struct FetchedBody {
    // Whether a response came at all: where fetch_to_file would have made its file.
    bool responded = false;
    // The final response's body in the pieces of at most piece_size bytes that fetch_to_file
    // would have written with a write call each; empty when the body went to `spilled`.
    std::vector<ByteString> pieces;
    // The body that passed most_held_in_memory, in its file.
    std::shared_ptr<SpillFile> spilled;
    FetchOutcome outcome;
    // For a session whose cookies matter: the count of answers that had set a cookie when this
    // fetch's last attempt started, and the count this fetch's own answer made, 0 when it set
    // none. An answer counted after a request started may have set a cookie it lacked.
    std::uint64_t cookies_before = 0;
    std::uint64_t cookie_set = 0;

    // The whole body, as fetch_text gives it.
    ByteString text() const;
    // The body's size, in memory or in its file.
    std::int64_t size() const;
    // Hands the body to `take` in the pieces it is held in, from its file when it spilled: a
    // large body is read without ever being in memory whole.
    void read(const std::function<void(const char* bytes, std::size_t count)>& take) const;
};

// Writes what a fetch brought to the file at `path` as fetch_to_file would have: no file when no
// response came, else pieces of at most piece_size bytes, each with its own write call. Gives the
// bytes written; with `written`, also the file's size and digest there, none where it made none.
std::int32_t save_fetched_body(const FetchedBody& body, const ByteString& path,
                               std::optional<WrittenFile>* written = nullptr);

// Several fetches under way at once over up to `connections` connections, their bodies held in
// memory until taken. Each fetch is a GET as fetch_text makes it (the same handle setup, cookies
// shared with the session) and brings what fetch_text and fetch_to_file would have brought for
// the same answers. A transient fault makes that fetch wait its own pause and start over while
// the others go on; an answer asking every client to hold back (429, 503) makes every fetch's
// next attempt wait until that pause is over, when there is a next attempt. Once a fetch's
// listener asks for a stop, it starts no new attempt. Nothing happens between calls of run_for,
// while the time-outs go on counting: the caller drives the fetches often. A fetch that did not
// come whole says so in its body's outcome; its listener hears of that only from the one who
// takes the body.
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
    // connection is free; those queued `first` before the others. `listener` hears of this fetch's
    // faults (null: the listener taken at construction) and must stay alive while the fetch does;
    // its wait_tick is not called. A body that passes most_held_in_memory goes to the file
    // `spill_path`, when one is given. With `ask`, the GET is asked conditionally as
    // fetch_text(address, outcome, ask) asks it.
    Id start(const ByteString& address, FetchListener* listener, const ByteString& spill_path = {},
             const Validators& ask = {}, bool first = false);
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
