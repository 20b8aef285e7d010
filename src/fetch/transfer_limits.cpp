#include "fetch/transfer_limits.h"

#include <algorithm>

namespace harvester::page_fetcher {

TransferLimits::TransferLimits(const Timeouts& timeouts, std::int64_t max_size)
    : timeouts_(timeouts), max_size_(max_size)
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
    return static_cast<std::size_t>(std::max<std::int64_t>(max_size_ - taken, 0));
}

bool TransferLimits::time_is_up(Clock::time_point now)
{
    overran_ = timeouts_.whole_attempt.count() > 0 && now - started_ > timeouts_.whole_attempt;
    stalled_ = request_sent_ && timeouts_.receive_idle.count() > 0
               && now - last_activity_ > timeouts_.receive_idle;
    return overran_ || stalled_;
}

} // namespace harvester::page_fetcher
