// A polite session, seen from the loopback server's log: the gaps between the starts of the
// requests, the rate of the bytes received, the hold and the fewer connections after an answer
// that asks to hold back, and the user agent.
#include "fetch_fixture.h"

#include "fetch/concurrent_fetches.h"

#include <algorithm>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
using page_fetcher::ConcurrentFetches;
using Clock = std::chrono::steady_clock;

namespace {

using Id = ConcurrentFetches::Id;

void run_until_done(ConcurrentFetches& fetches, const std::vector<Id>& ids)
{
    const auto give_up = Clock::now() + 60s;
    auto all_done = [&] {
        return std::all_of(ids.begin(), ids.end(), [&](Id id) { return fetches.done(id); });
    };
    while (!all_done() && Clock::now() < give_up)
        fetches.run_for(100ms);
    ASSERT_TRUE(all_done());
}

// Keeps the log's lines of the session's pace.
class HeardPace : public page_fetcher::FetchListener {
public:
    void attempt_failed(const ByteString&, const std::string&) override {}
    void waiting(const ByteString&, std::chrono::milliseconds) override {}
    void stayed_incomplete(const ByteString&, const std::string&) override {}
    void wait_tick() override {}
    void site_paced(const std::string& line) override { lines.push_back(line); }

    std::vector<std::string> lines;
};

class PoliteFetchTest : public FetchTest {
protected:
    // Fetches `count` addresses of `size` bytes each, on the session's own connection when
    // `connections` is 1 and concurrently otherwise, and gives their requests as the server saw
    // them, in the order they came.
    std::vector<SeenRequest> fetch_all(int connections, int count, std::size_t size = 100)
    {
        std::vector<std::string> addresses;
        for (int i = 0; i < count; ++i)
            addresses.push_back(serve_body("/p" + std::to_string(i), std::string(size, 'x')));
        if (connections == 1) {
            for (const std::string& address : addresses)
                EXPECT_EQ(page_fetcher::fetch_text(address).size(), size);
        } else {
            ConcurrentFetches fetches(connections);
            std::vector<Id> ids;
            for (const std::string& address : addresses)
                ids.push_back(fetches.start(address, nullptr));
            run_until_done(fetches, ids);
            for (Id id : ids)
                EXPECT_EQ(fetches.take(id).text().size(), size);
        }
        std::vector<SeenRequest> seen = server.requests();
        std::sort(seen.begin(), seen.end(),
                  [](const SeenRequest& a, const SeenRequest& b) { return a.arrived < b.arrived; });
        return seen;
    }
};

// Room for the loopback's and the server threads' own delays, under a loaded machine, between the
// client's start of a request and the server's reading of its head.
constexpr auto tolerance = 40ms;

} // namespace

TEST_F(PoliteFetchTest, RequestsStartAtLeastTheWaitApartOverAnyConnections)
{
    struct Case {
        int connections;
        bool random;
        std::chrono::milliseconds least; // the shortest gap allowed
    };
    for (const Case c : {Case{1, false, 200ms}, Case{4, false, 200ms}, Case{1, true, 100ms},
                         Case{4, true, 100ms}}) {
        SCOPED_TRACE(std::to_string(c.connections) + " connections, random "
                     + (c.random ? "yes" : "no"));
        settings.politeness = {.wait = 200ms, .random_wait = c.random};
        settings.connections = c.connections;
        page_fetcher::open_session(settings);
        server.forget_requests();
        const std::vector<SeenRequest> seen = fetch_all(c.connections, 6);
        ASSERT_EQ(seen.size(), 6u);
        bool any_gap_off_the_wait = false;
        for (std::size_t i = 1; i < seen.size(); ++i) {
            const auto gap = seen[i].arrived - seen[i - 1].arrived;
            EXPECT_GE(gap, c.least - tolerance) << "before request " << i;
            any_gap_off_the_wait = any_gap_off_the_wait || gap < 190ms || gap > 260ms;
        }
        // Random gaps are spread over 0.1 to 0.3 s: five of them all near 0.2 s would be no
        // drawing at all (a chance of about one in 2,000).
        if (c.random) {
            EXPECT_TRUE(any_gap_off_the_wait);
        }
    }
}

TEST_F(PoliteFetchTest, TheWholeSessionReceivesNoFasterThanTheLimit)
{
    // Large pictures that libcurl's own limit paces, and many small pages that come whole in a
    // single read each: the session holds its next requests back for those.
    struct Case {
        const char* row;
        int connections;
        int count;
        std::size_t size;
    };
    constexpr std::int64_t limit = 1 << 20;
    for (const Case c : {Case{"large pictures over 4 connections", 4, 4, 384 * 1024},
                         Case{"a large picture on one connection", 1, 1, 1200 * 1024},
                         Case{"small pages over 4 connections", 4, 80, 16 * 1024}}) {
        SCOPED_TRACE(c.row);
        settings.politeness = {.limit_rate = limit};
        settings.connections = c.connections;
        page_fetcher::open_session(settings);
        server.forget_requests();
        const Clock::time_point start = Clock::now();
        const std::vector<SeenRequest> seen = fetch_all(c.connections, c.count, c.size);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double bytes = static_cast<double>(c.count) * static_cast<double>(c.size);
        EXPECT_LE(bytes / seconds, limit * 1.1) << bytes << " bytes in " << seconds << " s";
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.count));
    }
}

TEST_F(PoliteFetchTest, NoRequestStartsWithinTheRetryAfterAndTheConnectionsHalveAndGrowBack)
{
    HeardPace heard;
    settings.connections = 8;
    settings.politeness = {.gentle = true};
    page_fetcher::open_session(settings, &heard);
    // Each answer takes a while, so that the connections would go on asking meanwhile.
    std::vector<std::string> addresses;
    for (int i = 0; i < 48; ++i) {
        Reply reply;
        reply.body = "page " + std::to_string(i);
        reply.stall = 100ms;
        server.serve("/p" + std::to_string(i), reply);
        addresses.push_back(server.url("/p" + std::to_string(i)));
    }
    Reply busy;
    busy.status = 429;
    busy.headers = {{"Retry-After", "1"}};
    server.serve_fault("/p2", busy, 1);

    ConcurrentFetches fetches(8);
    std::vector<Id> ids;
    for (const std::string& address : addresses)
        ids.push_back(fetches.start(address, nullptr));
    run_until_done(fetches, ids);

    std::vector<SeenRequest> seen = server.requests();
    std::sort(seen.begin(), seen.end(),
              [](const SeenRequest& a, const SeenRequest& b) { return a.arrived < b.arrived; });
    const auto refused = std::find_if(seen.begin(), seen.end(),
                                      [](const SeenRequest& r) { return r.target == "/p2"; });
    ASSERT_NE(refused, seen.end());
    const Clock::time_point answered = refused->answered;
    const Clock::time_point held_until = answered + 1s;
    std::size_t after_hold = 0;
    std::size_t most_after_hold = 0;
    std::size_t most_at_the_end = 0;
    for (const SeenRequest& request : seen) {
        // Requests the client had sent before the answer came may still arrive after it.
        if (request.arrived <= answered + 100ms)
            continue;
        EXPECT_GE(request.arrived, held_until - tolerance)
            << request.target << " arrived "
            << std::chrono::duration_cast<std::chrono::milliseconds>(request.arrived - answered)
                   .count()
            << " ms after the answer, " << request.answering << " being answered";
        // The first round after the hold, before any of its answers (each takes 0.1 s) came.
        if (request.arrived < held_until + 80ms)
            most_after_hold = std::max(most_after_hold, request.answering);
        ++after_hold;
        if (after_hold > seen.size() - 12)
            most_at_the_end = std::max(most_at_the_end, request.answering);
    }
    EXPECT_GT(after_hold, 30u);
    EXPECT_LE(most_after_hold, 4u);
    EXPECT_EQ(most_at_the_end, 8u);
    EXPECT_EQ(heard.lines,
              (std::vector<std::string>{
                  "the site answered HTTP 429: no request for 1 s, 4 of 8 connections in use",
                  "the site answers again: back to 8 connections"}));
}

TEST_F(PoliteFetchTest, EveryRequestCarriesTheUserAgentGiven)
{
    settings.user_agent = "Polite Reader/2.0 (+mailto:someone@example.org)";
    settings.connections = 2;
    page_fetcher::open_session(settings);
    const std::vector<SeenRequest> seen = fetch_all(2, 3);
    page_fetcher::fetch_text(server.url("/p0"));
    for (const SeenRequest& request : server.requests())
        EXPECT_EQ(request.user_agent, settings.user_agent) << request.target;
    EXPECT_EQ(server.requests().size(), 4u);
}
