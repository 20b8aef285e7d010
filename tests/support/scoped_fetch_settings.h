#pragma once

#include "fetch/page_fetcher.h"

namespace harvester::testing {

// Sets the fetcher's time-outs, retry policy and listener for the helper's lifetime and gives
// back the ones before it at its end, the count of connections too, which a test may change
// meanwhile. Sessions opened meanwhile take the values set here.
class ScopedFetchSettings {
public:
    ScopedFetchSettings(const page_fetcher::Timeouts& timeouts,
                        const page_fetcher::RetryPolicy& retries,
                        page_fetcher::FetchListener* listener = nullptr)
        : saved_timeouts_(page_fetcher::timeouts()),
          saved_retries_(page_fetcher::retry_policy()),
          saved_listener_(page_fetcher::listener()),
          saved_connections_(page_fetcher::connections())
    {
        page_fetcher::set_timeouts(timeouts);
        page_fetcher::set_retry_policy(retries);
        page_fetcher::set_listener(listener);
    }
    ~ScopedFetchSettings()
    {
        page_fetcher::set_timeouts(saved_timeouts_);
        page_fetcher::set_retry_policy(saved_retries_);
        page_fetcher::set_listener(saved_listener_);
        page_fetcher::set_connections(saved_connections_);
    }
    ScopedFetchSettings(const ScopedFetchSettings&) = delete;
    ScopedFetchSettings& operator=(const ScopedFetchSettings&) = delete;

private:
    page_fetcher::Timeouts saved_timeouts_;
    page_fetcher::RetryPolicy saved_retries_;
    page_fetcher::FetchListener* saved_listener_;
    int saved_connections_;
};

// One attempt per fetch, as the fetch tests have it unless they say otherwise.
inline constexpr page_fetcher::RetryPolicy single_attempt{.retries = 0,
                                                          .first_wait =
                                                              std::chrono::milliseconds(0)};

} // namespace harvester::testing
