#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace harvester::page_fetcher {

// How gently a session asks the site: the least time between the starts of two requests (with
// `random_wait` each gap drawn anew between half and one and a half of it), the most bytes a
// second the whole session receives, over all its connections, 0 for no limit. An answer that
// asks every client to hold back always holds the requests back when a retry follows it;
// `gentle` holds them back after a fetch's last attempt too.
struct Politeness {
    std::chrono::milliseconds wait{0};
    bool random_wait = false;
    std::int64_t limit_rate = 0;
    bool gentle = false;
};

// The pace of one session's requests to the site, shared by its own connection and its
// concurrent fetches: when the next request may start, how many connections may be in use,
// and how long a received body holds the next start back under the rate limit. Without
// politeness and without an answer that asks to hold back it never holds anything back.
class RequestPacer {
public:
    using Clock = std::chrono::steady_clock;

    RequestPacer() = default;
    explicit RequestPacer(const Politeness& politeness);

    // The pace of the next session, which keeps the gap from the last request and the bytes not
    // yet within the limit, so that the runs of a batch keep them between them too. A hold goes
    // with the session whose fetches the site answered.
    void go_on_with(const Politeness& politeness);

    // A floor under the wait between starts (robots.txt's Crawl-delay).
    void set_wait_floor(std::chrono::milliseconds floor);

    // No request starts before this.
    Clock::time_point next_start() const;
    // A request starts now: the next one keeps the gap from it.
    void request_started(Clock::time_point now);

    // The site answered 429 or 503 and asked for `wait`: no request starts before it has
    // passed, and of the `connections` fetching, half as many as were in use stay in use.
    // Gives the log's line for it.
    std::string hold_back(std::chrono::milliseconds wait, long status, int connections,
                          Clock::time_point now);
    // The answer to a request started at `started` came whole: after as many in a row as
    // connections are in use, of requests started since the back-off, one more may be used, up
    // to all `connections`. Gives the log's line when that ends the back-off.
    std::optional<std::string> answered_whole(int connections, Clock::time_point started);
    // How many of `connections` may be in use.
    int connections_in_use(int connections) const;

    // `bytes` of a body arrived: under the rate limit they hold the next start back until the
    // whole session's bytes fit the limit. Gives how long the transfers are to wait before
    // they receive more, so that the session's bytes stay within the limit; zero without one.
    Clock::duration received(std::size_t bytes, Clock::time_point now);
    bool rate_limited() const { return politeness_.limit_rate > 0; }
    // The receive block of a transfer under the rate limit: about a two-hundredth of a second
    // of it, so that the waits between blocks stay short, also when libcurl takes many blocks
    // in a row.
    long receive_block(long unlimited) const;
    bool gentle() const { return politeness_.gentle; }

    // What the session waits on at `now`, for a progress line: "backed off", "rate-limited",
    // "--wait", or empty.
    std::string waiting_text(Clock::time_point now) const;

private:
    std::chrono::milliseconds draw_gap();

    Politeness politeness_;
    std::chrono::milliseconds floor_{0};
    std::optional<int> in_use_; // while backed off
    Clock::time_point backed_off_{};
    int whole_in_a_row_ = 0;
    std::optional<Clock::time_point> last_start_;
    std::chrono::milliseconds gap_{0};
    Clock::time_point held_until_{};
    // The moment the bytes received so far would have taken at the limit, counted from when
    // the session was last idle: starts wait for it.
    Clock::time_point paid_until_{};
    std::minstd_rand random_{std::random_device{}()};
};

} // namespace harvester::page_fetcher
