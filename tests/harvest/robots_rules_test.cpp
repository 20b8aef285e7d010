// robots.txt read for one user agent and its rules matched against paths.
#include "harvest/robots_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace harvester;
using namespace std::chrono_literals;

namespace {

// The first word "ZI" alone, in any letter case, names this agent's group in the rows below, and
// so does the whole name; a group named "zi" or "ZI" is taken over "*".
constexpr const char* agent = "ZI Redizevo";

// One row of the table: a label shown when the row fails, the robots.txt text, the path asked
// about, and whether that path must be allowed.
struct Case {
    const char* row;
    std::string robots;
    std::string path;
    bool allowed;
};

} // namespace

TEST(RobotsRules, AllowAndDisallowByTheLongestMatchForTheAgentsGroup)
{
    // Both "/descr/1001.html" and "/descr/open/1001.html" match "Disallow: /descr/" (7
    // characters), but only the second also matches "Allow: /descr/open/" (12), and the longer
    // rule wins, so only the second is allowed.
    const std::string shop = "User-agent: *\n"
                             "Disallow: /descr/\n"
                             "Allow: /descr/open/\n"
                             "Disallow: /*.pdf$\n"
                             "Disallow: /img/*/large\n";
    // "/files/a.pdf?x=1" is allowed because the query counts as part of the path, so "$" finds
    // more after ".pdf" and the rule fails to match.
    const std::vector<Case> cases = {
        {"no rule matches", shop, "/tools.html", true},
        {"a disallowed folder", shop, "/descr/1001.html", false},
        {"a longer allow inside it", shop, "/descr/open/1001.html", true},
        {"$ ends the path", shop, "/files/a.pdf", false},
        {"$ with more after it", shop, "/files/a.pdf?x=1", true},
        {"* in the middle", shop, "/img/p/large/1.jpg", false},
        {"* needs what follows it", shop, "/img/p/small/1.jpg", true},
        {"the query is part of the path", "User-agent: *\nDisallow: /*?page_=\n",
         "/tools.html?page_=2", false},
        {"an empty Disallow allows all", "User-agent: *\nDisallow:\n", "/descr/1.html", true},
        {"on a tie Allow wins", "User-agent: *\nDisallow: /a\nAllow: /a\n", "/a", true},
        {"the longest wins whatever the order", "User-agent: *\nAllow: /d\nDisallow: /descr\n",
         "/descr/1.html", false},
        {"the agent's own group instead of *",
         "User-agent: *\nDisallow: /\n\nUser-agent: zi\nDisallow: /private/\n", "/tools.html",
         true},
        {"the agent's own group holds its rules",
         "User-agent: *\nDisallow: /\n\nUser-agent: ZI\nDisallow: /private/\n", "/private/x",
         false},
        {"the whole agent names the group",
         "User-agent: *\nDisallow: /\n\nUser-agent: zi redizevo\nAllow: /\n", "/x", true},
        {"another agent's group is not taken",
         "User-agent: OtherBot\nDisallow: /\n\nUser-agent: *\nDisallow: /private\n", "/x", true},
        {"no group for the agent nor * allows all", "User-agent: OtherBot\nDisallow: /\n", "/x",
         true},
        {"several agents share a group", "User-agent: OtherBot\nUser-agent: ZI\nDisallow: /\n",
         "/x", false},
        {"comments, CR LF and letter case of the names",
         "# the shop\r\nUSER-AGENT: * # everyone\r\nDISALLOW: /descr/ # pages\r\n", "/descr/1.html",
         false},
        {"lines before any group are passed over", "Disallow: /\nUser-agent: *\nAllow: /a\n", "/b",
         true},
        {"an empty file allows all", "", "/x", true},
    };
    // Each row reads its robots.txt afresh, so no rules carry over from one row to the next.
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the row's label to any failure reported inside this loop body.
        SCOPED_TRACE(c.row);
        EXPECT_EQ(read_robots_rules(c.robots, agent).allows(c.path), c.allowed);
    }
}

// The value is in seconds and is read into milliseconds: "0.25" gives 250ms. A value that is not a
// number gives no delay, and so does a delay found only in another agent's group.
TEST(RobotsRules, CrawlDelayOfTheAgentsGroup)
{
    struct DelayCase {
        const char* row;
        std::string robots;
        // std::nullopt when the agent's group, or "*", sets no Crawl-delay that reads as a number.
        std::optional<std::chrono::milliseconds> delay;
    };
    const std::vector<DelayCase> cases = {
        {"whole seconds", "User-agent: *\nCrawl-delay: 2\n", 2000ms},
        {"a fraction", "User-agent: *\nCrawl-delay: 0.25\n", 250ms},
        {"another agent's delay", "User-agent: OtherBot\nCrawl-delay: 9\n", std::nullopt},
        {"the agent's own", "User-agent: *\nCrawl-delay: 9\n\nUser-agent: ZI\nCrawl-delay: 1\n",
         1000ms},
        {"not a number", "User-agent: *\nCrawl-delay: soon\n", std::nullopt},
        {"none", "User-agent: *\nDisallow: /x\n", std::nullopt},
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(read_robots_rules(c.robots, agent).crawl_delay, c.delay);
    }
}

TEST(RobotsRules, PatternsMatchTheStartOfThePath)
{
    struct PatternCase {
        const char* pattern;
        const char* path;
        bool matches;
    };
    // A pattern must match from the first character of the path, so "/b" fails on "/abc". "*" may
    // match nothing at all, so "/a*$" matches "/a".
    for (const PatternCase c :
         {PatternCase{"/a", "/abc", true}, PatternCase{"/a$", "/abc", false},
          PatternCase{"/a$", "/a", true}, PatternCase{"/*c", "/abc", true},
          PatternCase{"/*c$", "/abcd", false}, PatternCase{"/*b*d", "/abcd", true},
          PatternCase{"/*x", "/abcd", false}, PatternCase{"*", "/", true},
          PatternCase{"/a*$", "/a", true}, PatternCase{"/b", "/abc", false}}) {
        // The label shows both the pattern and the path, since a row has no name of its own.
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.path);
        EXPECT_EQ(robots_pattern_matches(c.pattern, c.path), c.matches);
    }
}
