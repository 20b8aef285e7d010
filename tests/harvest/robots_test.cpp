// --robots: robots.txt is fetched once at the harvest's start and obeyed. A disallowed product
// page or picture is never requested and its record is stored as for a fetch that gave nothing,
// noted incomplete; a disallowed category page, or a robots.txt that cannot be fetched, fails
// the run with a message naming robots.txt. Without --robots it is never asked for.

#include "harvest/site_robots.h"
#include "support/harvest_fixture.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;

namespace {

const std::string robots_target = site_address("robots.txt");

class RobotsTest : public HarvestTest {
protected:
    void obey_robots() { settings_.robots = std::make_shared<SiteRobots>(); }

    std::size_t requests_of(const std::string& target) const
    {
        const std::vector<std::string> targets = server_.targets();
        return static_cast<std::size_t>(std::count(targets.begin(), targets.end(), target));
    }

    // What the journal notes of each record's page and picture, in the order of the numbers.
    std::vector<std::string> faults() const
    {
        std::vector<std::string> noted;
        for (const auto& row :
             TestDatabase(working("zevaro.mdb"))
                 .rows("SELECT number, coalesce(page_fault, '-'), coalesce(picture_fault, '-') "
                       "FROM harvester_run_records ORDER BY number"))
            noted.push_back(row[0].value_or("") + " " + row[1].value_or("") + " "
                            + row[2].value_or(""));
        return noted;
    }
};

} // namespace

TEST_F(RobotsTest, WithoutTheOptionRobotsTxtIsNeverAskedFor)
{
    serve("robots.txt", "User-agent: *\nDisallow: /\n");
    EXPECT_EQ(run(site_address("tools.html")), RunEnd::returned);
    EXPECT_EQ(requests_of(robots_target), 0u);
    EXPECT_FALSE(records().empty());
}

TEST_F(RobotsTest, ADisallowedPageOrPictureIsNeverRequestedAndItsRecordNotedIncomplete)
{
    // The harvest without robots.txt: which page and picture the second and first rows ask for.
    run(site_address("tools.html"));
    const std::vector<StoredRecord> whole = records();
    const std::vector<std::string> targets = server_.targets();
    ASSERT_GE(whole.size(), 3u);
    const std::string page = "/descr/1002.html";
    ASSERT_NE(std::find(targets.begin(), targets.end(), site_address(page.substr(1))),
              targets.end());
    const auto picture = std::find_if(targets.begin(), targets.end(),
                                      [](const std::string& t) { return t.ends_with(".jpg"); });
    ASSERT_NE(picture, targets.end());
    const std::string picture_target = *picture;
    const std::string picture_path = picture_target.substr(site_address("").size() - 1);

    for (const int connections : {1, 4}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        reset();
        serve("robots.txt",
              "User-agent: *\nDisallow: " + page + "\nDisallow: " + picture_path + "$\nAllow: /\n");
        obey_robots();
        settings_.fetch.connections = connections;
        EXPECT_EQ(run(site_address("tools.html")), RunEnd::returned);
        EXPECT_EQ(server_.targets().front(), robots_target);
        EXPECT_EQ(requests_of(robots_target), 1u);
        EXPECT_EQ(requests_of(site_address(page.substr(1))), 0u);
        EXPECT_EQ(requests_of(picture_target), 0u);

        const std::vector<StoredRecord> stored = records();
        ASSERT_EQ(stored.size(), whole.size());
        // The first row's picture gave nothing; its name is stored all the same.
        EXPECT_EQ(stored[0], whole[0]);
        EXPECT_FALSE(std::filesystem::exists(working(picture_file(1))));
        // The second row's page gave nothing: no page text, no maker, the listing's picture.
        EXPECT_EQ(stored[1].name, whole[1].name);
        EXPECT_EQ(stored[1].page_text.value_or(""), "");
        EXPECT_EQ(stored[2], whole[2]);
        const std::vector<std::string> noted = faults();
        ASSERT_GE(noted.size(), 2u);
        EXPECT_EQ(noted[0], std::to_string(whole[0].number) + " - disallowed by robots.txt");
        EXPECT_EQ(noted[1], std::to_string(whole[1].number) + " disallowed by robots.txt -");
        EXPECT_NE(log_text().find("disallowed by robots.txt"), std::string::npos);
    }
}

TEST_F(RobotsTest, WhatTheAnswerForRobotsTxtMeans)
{
    struct Case {
        const char* row;
        Reply robots;
        bool fails;
    };
    Reply missing;
    missing.status = 404;
    Reply busy;
    busy.status = 503;
    Reply disallowing_the_category;
    disallowing_the_category.body = "User-agent: ZI\nDisallow: /tools\n";
    Reply other_agent_only;
    other_agent_only.body = "User-agent: OtherBot\nDisallow: /\n";
    for (const Case& c :
         {Case{"404 allows everything", missing, false}, Case{"503 stops the harvest", busy, true},
          Case{"the category page disallowed", disallowing_the_category, true},
          Case{"a group for another agent only", other_agent_only, false}}) {
        SCOPED_TRACE(c.row);
        reset();
        serve("robots.txt", c.robots);
        obey_robots();
        if (c.fails) {
            const RunFailure failure = run_expecting_failure(site_address("tools.html"));
            EXPECT_NE(failure.message.find("robots.txt"), std::string::npos) << failure.message;
            EXPECT_EQ(requests_of(site_address("tools.html")), 0u);
            EXPECT_TRUE(records().empty());
        } else {
            EXPECT_EQ(run(site_address("tools.html")), RunEnd::returned);
            EXPECT_FALSE(records().empty());
            EXPECT_TRUE(ended_with_category_done());
        }
        EXPECT_EQ(requests_of(robots_target), 1u);
    }
}

TEST_F(RobotsTest, CrawlDelayIsAFloorUnderTheWait)
{
    serve("robots.txt", "User-agent: *\nCrawl-delay: 0.2\n");
    obey_robots();
    settings_.fetch.connections = 4;
    settings_.fetch.politeness.wait = 50ms;
    EXPECT_EQ(run(site_address("tools.html")), RunEnd::returned);
    std::vector<SeenRequest> seen = server_.requests();
    ASSERT_GE(seen.size(), 4u);
    for (std::size_t i = 2; i < seen.size(); ++i)
        EXPECT_GE(seen[i].arrived - seen[i - 1].arrived, 160ms) << seen[i].target;
}
