// Which answers are tried again, and how long a fetch waits before its next attempt.
#include "fetch/retry_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace harvester::page_fetcher;
using namespace std::chrono_literals;

TEST(RetryPolicy, TheAnswersTriedAgain)
{
    struct Case {
        long status;
        bool transient;
        bool holds_every_connection;
    };
    // Only 408, 429 and the server errors 500, 502, 503 and 504 are tried again, while 501 and 505
    // are not. Of the retried ones, only 429 and 503 hold every connection rather than just the
    // failed fetch.
    const std::vector<Case> cases = {
        {200, false, false}, {301, false, false}, {400, false, false}, {404, false, false},
        {408, true, false},  {429, true, true},   {500, true, false},  {501, false, false},
        {502, true, false},  {503, true, true},   {504, true, false},  {505, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(transient_status(c.status), c.transient);
        EXPECT_EQ(holds_every_connection(c.status), c.holds_every_connection);
    }
}

TEST(RetryPolicy, TheWaitDoublesAndNoWaitPassesTwoMinutes)
{
    struct Case {
        const char* row;
        std::chrono::milliseconds first_wait;
        int retry;
        std::optional<std::chrono::seconds> retry_after;
        std::chrono::milliseconds wait;
    };
    // The wait is first_wait doubled once per retry after the first, capped at 120 s. For example,
    // the third retry waits 1 s × 4 = 4 s, and the eighth would wait 128 s, which is cut to 120 s.
    // A server's Retry-After replaces the doubling even when it is shorter (3 s on the fifth retry
    // instead of 16 s), and the same cap applies to it.
    const std::vector<Case> cases = {
        {"first retry", 1s, 1, std::nullopt, 1s},
        {"second retry", 1s, 2, std::nullopt, 2s},
        {"third retry", 1s, 3, std::nullopt, 4s},
        {"doubled past two minutes", 1s, 8, std::nullopt, 120s},
        {"doubled far past two minutes", 1s, 40, std::nullopt, 120s},
        {"a first wait past two minutes", 500s, 1, std::nullopt, 120s},
        {"no wait", 0s, 3, std::nullopt, 0s},
        {"the server's wait", 1s, 1, 30s, 30s},
        {"the server's wait over the doubling", 1s, 5, 3s, 3s},
        {"the server's wait past two minutes", 1s, 1, 3600s, 120s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // The allowed retries are set to 50, above every retry number in the table, including the
        // 40th.
        EXPECT_EQ(wait_before_retry({.retries = 50, .first_wait = c.first_wait}, c.retry,
                                    c.retry_after),
                  c.wait);
    }
}
