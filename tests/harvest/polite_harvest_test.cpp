// A harvest without the polite options asks exactly what it always asked, with the same
// headers; with --wait its requests, listing pages and rows ahead alike, keep the gap.

#include "support/harvest_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;

namespace {

// The head of every request the program has always sent through the proxy: no header more.
std::string todays_head(const std::string& target)
{
    return "GET " + target
           + " HTTP/1.1\r\nHost: www.zevaro.com\r\nUser-Agent: ZI Redizevo\r\nAccept: */*\r\n"
             "Proxy-Connection: Keep-Alive\r\n";
}

class PoliteHarvestTest : public HarvestTest {};

} // namespace

TEST_F(PoliteHarvestTest, WithoutTheOptionsEveryRequestHeadIsAsBefore)
{
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        reset();
        settings_.fetch.connections = connections;
        EXPECT_EQ(run(site_address("tools.html")), RunEnd::returned);
        const std::vector<SeenRequest> seen = server_.requests();
        ASSERT_GT(seen.size(), 3u);
        for (const SeenRequest& request : seen)
            EXPECT_EQ(request.head, todays_head(request.target));
        EXPECT_EQ(seen.front().target, site_address("tools.html"));
    }
}

TEST_F(PoliteHarvestTest, EveryRequestOfAHarvestKeepsTheWait)
{
    settings_.fetch.connections = 4;
    settings_.fetch.politeness.wait = 150ms;
    EXPECT_EQ(run(site_address("tools.html")), RunEnd::returned);
    const std::vector<SeenRequest> seen = server_.requests();
    ASSERT_GT(seen.size(), 3u);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].arrived - seen[i - 1].arrived, 110ms) << seen[i].target;
    EXPECT_TRUE(ended_with_category_done());
}
