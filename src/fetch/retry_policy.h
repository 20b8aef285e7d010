#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace harvester::page_fetcher {

// How often a fetch is tried again after a transient fault, and how long it waits before each
// new attempt: `first_wait` before the second attempt, twice as long before each one after.
struct RetryPolicy {
    int retries = 2;
    std::chrono::milliseconds first_wait{1000};
};

// A wait the server asks for (Retry-After) is taken up to this long.
inline constexpr std::chrono::seconds longest_wait{120};

// The answers that are tried again: time-out, too many requests, and the server's own
// trouble (500, 502, 503, 504). Every other answer is the page.
bool transient_status(long status);

// The answers that ask the server's every client to hold back, not only the one request: too
// many requests (429) and unavailable (503). Concurrent fetches then start no new attempt until
// the wait is over.
bool holds_every_connection(long status);

// The wait before attempt `retry` + 1 (retry counts from 1). A server's Retry-After, when
// given, sets it instead of the doubling.
std::chrono::milliseconds wait_before_retry(const RetryPolicy& policy, int retry,
                                            std::optional<std::chrono::seconds> retry_after);

// "4 s", "0.05 s": a time as the log shows it.
std::string seconds_text(std::chrono::milliseconds time);

} // namespace harvester::page_fetcher
