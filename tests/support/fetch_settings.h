#pragma once

#include "fetch/page_fetcher.h"

#include <chrono>

namespace harvester::testing {

// One attempt per fetch, as the fetch tests have it unless they say otherwise.
inline constexpr page_fetcher::RetryPolicy single_attempt{.retries = 0,
                                                          .first_wait =
                                                              std::chrono::milliseconds(0)};

// The fetcher's settings with one attempt per fetch and `timeouts`.
inline page_fetcher::FetchSettings single_attempt_settings(page_fetcher::Timeouts timeouts = {})
{
    return {.timeouts = timeouts, .retries = single_attempt, .connections = 1};
}

} // namespace harvester::testing
