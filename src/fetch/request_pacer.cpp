/*
 * Keeps the timing state a session's requests share. next_start combines the back-off hold, the
 * gap after the last start and the rate-limit debt into the earliest moment a request may begin,
 * and request_started records each start and draws the next gap. hold_back and answered_whole
 * halve the connections in use after an answer that asks to hold back, then let them grow back one
 * at a time as whole answers arrive. received adds each body's bytes to the rate debt and tells
 * the transfer how long to wait.
 */
#include "fetch/request_pacer.h"

#include "fetch/retry_policy.h"

#include <algorithm>

namespace harvester::page_fetcher {

namespace {

// The bytes of this much time at the limit may come before the session waits for them: a
// wait for every block and every request would cost more than the bytes it evens out.
constexpr std::chrono::milliseconds rate_allowance{20};

} // namespace

RequestPacer::RequestPacer(const Politeness& politeness) : politeness_(politeness)
{
    // The first gap is drawn at construction so that it is already set when the first request
    // starts.
    gap_ = draw_gap();
}

void RequestPacer::go_on_with(const Politeness& politeness)
{
    politeness_ = politeness;
    // last_start_ and paid_until_ are left as they are, so the next session still waits out the
    // previous session's gap and its unpaid bytes.
    held_until_ = {};
    floor_ = std::chrono::milliseconds(0);
    in_use_.reset();
    whole_in_a_row_ = 0;
    gap_ = draw_gap();
}

void RequestPacer::set_wait_floor(std::chrono::milliseconds floor)
{
    floor_ = floor;
    // The gap already drawn is raised at once, so a floor set after a start applies to the very
    // next request and not only to the one after it.
    gap_ = std::max(gap_, floor_);
}

std::chrono::milliseconds RequestPacer::draw_gap()
{
    std::chrono::milliseconds gap = politeness_.wait;
    if (politeness_.random_wait && gap.count() > 0) {
        // Example: a wait of 1000 ms draws uniformly from 500 to 1500 ms. A wait of 1 ms draws
        // from 0 to 1, because the bounds use integer division.
        std::uniform_int_distribution<long long> spread(gap.count() / 2, gap.count() * 3 / 2);
        gap = std::chrono::milliseconds(spread(random_));
    }
    // The floor is applied after the random spread, so a drawn gap below the floor is raised to
    // it.
    return std::max(gap, floor_);
}

RequestPacer::Clock::time_point RequestPacer::next_start() const
{
    Clock::time_point next = held_until_;
    if (last_start_)
        next = std::max(next, *last_start_ + gap_);
    if (politeness_.limit_rate > 0)
        next = std::max(next, paid_until_ - rate_allowance);
    return next;
}

void RequestPacer::request_started(Clock::time_point now)
{
    last_start_ = now;
    gap_ = draw_gap();
}

int RequestPacer::connections_in_use(int connections) const
{
    // Without a back-off this gives all of `connections`. Otherwise it gives the reduced count,
    // capped at `connections` and never below 1.
    return std::max(std::min(in_use_.value_or(connections), connections), 1);
}

std::string RequestPacer::hold_back(std::chrono::milliseconds wait, long status, int connections,
                                    Clock::time_point now)
{
    // max keeps a shorter wait from cutting short a longer hold that is already in place.
    held_until_ = std::max(held_until_, now + wait);
    backed_off_ = now;
    whole_in_a_row_ = 0;
    std::string line = "the site answered HTTP " + std::to_string(status) + ": no request for "
                       + seconds_text(wait);
    if (connections > 1) {
        // The count now allowed is halved, so a second back-off during the first halves it again:
        // 8 connections become 4, then 2, then 1.
        in_use_ = std::max(connections_in_use(connections) / 2, 1);
        line += ", " + std::to_string(*in_use_) + " of " + std::to_string(connections)
                + " connections in use";
    }
    return line;
}

std::optional<std::string> RequestPacer::answered_whole(int connections, Clock::time_point started)
{
    // An answer to a request sent before the back-off tells nothing of the site since.
    if (!in_use_ || started < backed_off_)
        return std::nullopt;
    // Example: with 2 in use, the second whole answer in a row raises the count to 3. After that,
    // three more in a row are needed to reach 4.
    if (++whole_in_a_row_ < *in_use_)
        return std::nullopt;
    whole_in_a_row_ = 0;
    ++*in_use_;
    if (*in_use_ < connections)
        return std::nullopt;
    // Once the count reaches `connections`, the back-off is cleared, so connections_in_use gives
    // the full count again.
    in_use_.reset();
    return "the site answers again: back to " + std::to_string(connections) + " connections";
}

RequestPacer::Clock::duration RequestPacer::received(std::size_t bytes, Clock::time_point now)
{
    if (politeness_.limit_rate <= 0)
        return Clock::duration::zero();
    // Time the session spent idle is not saved up for a burst after it.
    paid_until_ = std::max(paid_until_, now)
                  + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                      static_cast<double>(bytes) / static_cast<double>(politeness_.limit_rate)));
    // Example: with a limit of 100000 B/s, 50000 bytes received at an idle moment put paid_until_
    // 500 ms ahead, and the transfer is told to wait 480 ms.
    return std::max(paid_until_ - rate_allowance - now, Clock::duration::zero());
}

long RequestPacer::receive_block(long unlimited) const
{
    // Example: a limit of 400000 B/s gives blocks of 2000 bytes. A limit of 100000 B/s would give
    // 500, which is raised to 1024.
    if (politeness_.limit_rate <= 0)
        return unlimited;
    // libcurl takes no block under 1 KiB.
    return static_cast<long>(
        std::clamp<std::int64_t>(politeness_.limit_rate / 200, 1024, unlimited));
}

std::string RequestPacer::waiting_text(Clock::time_point now) const
{
    // The reasons are checked in this order, so a hold is named first when several apply at once.
    if (held_until_ > now)
        return "backed off";
    if (politeness_.limit_rate > 0 && paid_until_ - rate_allowance > now)
        return "rate-limited";
    if (last_start_ && *last_start_ + gap_ > now)
        return "--wait";
    return {};
}

} // namespace harvester::page_fetcher
