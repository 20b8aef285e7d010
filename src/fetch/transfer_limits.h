#pragma once

#include "fetch/page_fetcher.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace harvester::page_fetcher {

// The moment the fetches of one session first saw a stop asked for. From then on the transfers
// in hand get Timeouts::after_stop to finish, and past it they are cut. The session's own
// connection and its concurrent fetches share it, so that the time runs once, from whichever
// of them saw the stop first.
class StopGrace {
public:
    using Clock = std::chrono::steady_clock;

    // Whether a stop that `listener` (null: none) asks for was first seen `after_stop` ago or
    // longer; the first call that sees it notes the moment. An after_stop of 0 is no limit.
    bool over(FetchListener* listener, std::chrono::milliseconds after_stop,
              Clock::time_point now = Clock::now());

private:
    std::optional<Clock::time_point> seen_;
};

// Who watches one transfer as it goes: the listener of its fetch (null: none), which it hears a
// stop from, and the session's StopGrace (null: a stop never cuts it). `ticks`: the listener's
// transfer_tick is called while the transfer is slow, for a caller that waits for its end.
// Under a rate limit the transfer waits for the pacer between the blocks it receives.
struct TransferWatch {
    FetchListener* listener = nullptr;
    StopGrace* grace = nullptr;
    bool ticks = false;
    // The session's pace, which counts the body's bytes against its rate limit; null for none.
    RequestPacer* pacer = nullptr;

    // Whether the stop's grace is over: a transfer is cut, and none starts.
    bool stop_over(std::chrono::milliseconds after_stop) const
    {
        return grace != nullptr && grace->over(listener, after_stop);
    }
};

// What ends one transfer before the server does: a body that would pass max_size is cut there;
// a transfer that receives nothing for `timeouts.receive_idle` once its request went out has
// stalled (before that the connect time-out rules, which libcurl keeps); one that takes longer
// than `timeouts.whole_attempt` has overrun; one that goes on for `timeouts.after_stop` past a
// stop request is cut by the stop. libcurl's callbacks report to it as the transfer goes, and
// how the transfer ended is read from it afterwards.
class TransferLimits {
public:
    using Clock = std::chrono::steady_clock;

    TransferLimits(const Timeouts& timeouts, std::int64_t max_size, TransferWatch watch = {});

    // The connection is up and the request goes out.
    void request_sent(Clock::time_point now);
    // Something of an answer arrived.
    void received(Clock::time_point now) { last_activity_ = now; }
    // Of `count` body bytes arriving after the `taken` ones before them, how many are taken:
    // fewer than `count` when they would pass max_size, which cuts the body there.
    std::size_t body_share(std::int64_t taken, std::size_t count);
    // libcurl looks in on the transfer, at least once a second: whether a time limit or a stop
    // ends it now.
    bool time_is_up(Clock::time_point now);

    const Timeouts& timeouts() const { return timeouts_; }
    std::int64_t max_size() const { return max_size_; }
    bool request_went_out() const { return request_sent_; }
    bool cut() const { return cut_; }
    bool stalled() const { return stalled_; }
    bool overran() const { return overran_; }
    bool stopped() const { return stopped_; }

private:
    Timeouts timeouts_;
    std::int64_t max_size_;
    TransferWatch watch_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_activity_ = started_;
    bool request_sent_ = false;
    bool cut_ = false;
    bool stalled_ = false;
    bool overran_ = false;
    bool stopped_ = false;
};

} // namespace harvester::page_fetcher
