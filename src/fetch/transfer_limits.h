#pragma once

#include "fetch/page_fetcher.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace harvester::page_fetcher {

// What ends one transfer before the server does: a body that would pass max_size is cut there;
// a transfer that receives nothing for `timeouts.receive_idle` once its request went out has
// stalled (before that the connect time-out rules, which libcurl keeps); one that takes longer
// than `timeouts.whole_attempt` has overrun. libcurl's callbacks report to it as the transfer
// goes, and how the transfer ended is read from it afterwards.
class TransferLimits {
public:
    using Clock = std::chrono::steady_clock;

    TransferLimits(const Timeouts& timeouts, std::int64_t max_size);

    // The connection is up and the request goes out.
    void request_sent(Clock::time_point now);
    // Something of an answer arrived.
    void received(Clock::time_point now) { last_activity_ = now; }
    // Of `count` body bytes arriving after the `taken` ones before them, how many are taken:
    // fewer than `count` when they would pass max_size, which cuts the body there.
    std::size_t body_share(std::int64_t taken, std::size_t count);
    // libcurl looks in on the transfer, at least once a second: whether a time limit ends it now.
    bool time_is_up(Clock::time_point now);

    const Timeouts& timeouts() const { return timeouts_; }
    std::int64_t max_size() const { return max_size_; }
    bool request_went_out() const { return request_sent_; }
    bool cut() const { return cut_; }
    bool stalled() const { return stalled_; }
    bool overran() const { return overran_; }

private:
    Timeouts timeouts_;
    std::int64_t max_size_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_activity_ = started_;
    bool request_sent_ = false;
    bool cut_ = false;
    bool stalled_ = false;
    bool overran_ = false;
};

} // namespace harvester::page_fetcher
