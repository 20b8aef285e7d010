/*
 * Sorts HTTP statuses into those retried and those that hold every connection back, computes the
 * pause before each new attempt, and formats durations for the log. The pause is the server's
 * Retry-After clamped to between 0 and longest_wait, or else first_wait doubled once per earlier
 * retry and capped at longest_wait.
 */
#include "fetch/retry_policy.h"

#include <algorithm>

namespace harvester::page_fetcher {

bool transient_status(long status)
{
    switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

bool holds_every_connection(long status)
{
    return status == 429 || status == 503;
}

std::chrono::milliseconds wait_before_retry(const RetryPolicy& policy, int retry,
                                            std::optional<std::chrono::seconds> retry_after)
{
    const std::chrono::milliseconds longest = longest_wait;
    if (retry_after)
        return std::clamp<std::chrono::milliseconds>(*retry_after, std::chrono::milliseconds(0),
                                                     longest);
    std::chrono::milliseconds wait = std::max(policy.first_wait, std::chrono::milliseconds(0));
    // Example: with first_wait 1000 ms, retry 3 doubles twice to 4000 ms. Doubling stops as soon
    // as longest is reached.
    for (int i = 1; i < retry && wait < longest; ++i)
        wait *= 2;
    return std::min(wait, longest);
}

std::string seconds_text(std::chrono::milliseconds time)
{
    const auto ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        text += ".";
        // Adding 1000 pads the remainder to three digits: 50 ms gives "1050", substr gives "050",
        // and trailing zeros are then stripped to give "0.05 s".
        text += std::to_string(1000 + ms % 1000).substr(1);
        while (text.back() == '0')
            text.pop_back();
    }
    return text + " s";
}

} // namespace harvester::page_fetcher
