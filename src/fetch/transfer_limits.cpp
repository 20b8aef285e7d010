/*
 * Decides when a transfer ends early. StopGrace notes the first moment a stop request is seen and
 * reports when the grace after it has run out. TransferLimits checks the size cap, the idle and
 * whole-attempt time-outs and that grace as libcurl's callbacks report. time_is_up recomputes all
 * three time flags on every call, so they describe the latest check.
 */
#include "fetch/transfer_limits.h"

#include <algorithm>

namespace harvester::page_fetcher {

bool StopGrace::over(FetchListener* listener, std::chrono::milliseconds after_stop,
                     Clock::time_point now)
{
    if (listener == nullptr || !listener->stop_requested())
        return false;
    if (!seen_)
        seen_ = now;
    // With an after_stop of 0 the grace never ends, though the moment is still noted.
    return after_stop.count() > 0 && now - *seen_ >= after_stop;
}

TransferLimits::TransferLimits(const Timeouts& timeouts, std::int64_t max_size, TransferWatch watch)
    : timeouts_(timeouts), max_size_(max_size), watch_(watch)
{
}

void TransferLimits::request_sent(Clock::time_point now)
{
    request_sent_ = true;
    last_activity_ = now;
}

std::size_t TransferLimits::body_share(std::int64_t taken, std::size_t count)
{
    if (taken + static_cast<std::int64_t>(count) <= max_size_)
        return count;
    cut_ = true;
    // Example: with max_size 1000, taken 900 and count 200, the share is 100. The max gives 0 when
    // taken is already past the cap.
    return static_cast<std::size_t>(std::max<std::int64_t>(max_size_ - taken, 0));
}

bool TransferLimits::time_is_up(Clock::time_point now)
{
    overran_ = timeouts_.whole_attempt.count() > 0 && now - started_ > timeouts_.whole_attempt;
    stalled_ = request_sent_ && timeouts_.receive_idle.count() > 0
               && now - last_activity_ > timeouts_.receive_idle;
    stopped_ =
        watch_.grace != nullptr && watch_.grace->over(watch_.listener, timeouts_.after_stop, now);
    return overran_ || stalled_ || stopped_;
}

} // namespace harvester::page_fetcher
