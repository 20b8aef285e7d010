// The options of a polite harvest as the parser reads them, the settings a harvest is handed for
// them, and the command that continues such a harvest.
#include "cli/command_line.h"
#include "cli/continue_command.h"
#include "cli/harvest_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace harvester;
using namespace std::chrono_literals;

// Each polite option is read into the settings a harvest gets. The wait of 0.25 seconds becomes
// 250ms. The rate 1.5M counts M as 1024 × 1024, so it is 1.5 × 1048576 = 1572864 bytes a second,
// which is 1536 × 1024. The option --robots shows up as a non-null robots member.
TEST(PoliteOptions, ValuesAreReadIntoTheFetchSettings)
{
    const ParsedCommandLine parsed =
        parse_command_line({"--wait", "0.25", "--random-wait", "--limit-rate=1.5M", "--robots",
                            "--user-agent", "Reader/1 (me@example.org)", "http://x/a.html"});
    // The message streamed here is built only when the assertion fails, so the optional is
    // dereferenced only when it holds an error.
    ASSERT_FALSE(parsed.usage_error) << *parsed.usage_error;
    const HarvestSettings settings = harvest_settings(parsed.command);
    const page_fetcher::Politeness& polite = settings.fetch.politeness;
    EXPECT_EQ(polite.wait, 250ms);
    EXPECT_TRUE(polite.random_wait);
    EXPECT_EQ(polite.limit_rate, 1536 * 1024);
    EXPECT_TRUE(polite.gentle);
    EXPECT_NE(settings.robots, nullptr);
    EXPECT_EQ(settings.fetch.user_agent, "Reader/1 (me@example.org)");
}

// With no polite options the harvest gets no wait, no random wait, no rate limit, no gentleness,
// no robots, and the program's own user agent.
TEST(PoliteOptions, WithoutThemTheSettingsAreTheProgramsOwn)
{
    const HarvestSettings settings =
        harvest_settings(parse_command_line({"http://x/a.html"}).command);
    EXPECT_EQ(settings.fetch.politeness.wait, 0ms);
    EXPECT_FALSE(settings.fetch.politeness.random_wait);
    EXPECT_EQ(settings.fetch.politeness.limit_rate, 0);
    EXPECT_FALSE(settings.fetch.politeness.gentle);
    EXPECT_EQ(settings.robots, nullptr);
    // The user agent sent when --user-agent is not given.
    EXPECT_EQ(settings.fetch.user_agent, "ZI Redizevo");
    // A user agent of one's own asks for no more gentleness.
    EXPECT_FALSE(harvest_settings(parse_command_line({"--user-agent=A", "http://x/a.html"}).command)
                     .fetch.politeness.gentle);
}

TEST(PoliteOptions, BadValuesAreUsageErrors)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> error; // none: taken
    };
    const std::string wait_error = "option '--wait' needs seconds, such as 2 or 0.5";
    const std::string rate_error = "option '--limit-rate' needs bytes a second, such as 200K or 1M";
    const std::string agent_error = "option '--user-agent' needs a text of one line";
    // Waits may be whole or fractional, but a negative, non-numeric or missing value is refused.
    // Rates may carry a K suffix or be plain bytes, but zero and 2G are refused. An empty agent
    // and one holding a CR LF pair both fail the one-line rule. An option name with extra letters
    // is reported as unknown, not taken as --robots.
    const std::vector<Case> cases = {
        {{"--wait", "2"}, std::nullopt},
        {{"--wait=0.05"}, std::nullopt},
        {{"--wait", "-1"}, wait_error},
        {{"--wait", "soon"}, wait_error},
        {{"--wait"}, wait_error},
        {{"--limit-rate", "200K"}, std::nullopt},
        {{"--limit-rate", "700"}, std::nullopt},
        {{"--limit-rate", "0"}, rate_error},
        {{"--limit-rate", "2G"}, rate_error},
        {{"--limit-rate", "fast"}, rate_error},
        {{"--user-agent", ""}, agent_error},
        {{"--user-agent", "a\r\nX-Other: 1"}, agent_error},
        {{"--robotsx"}, "unknown option '--robotsx'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // Every case has at least one argument, so front() is valid, and the trace shows the
        // option with its value when there is one.
        SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
        // The address is added so that only the option under test can cause a usage error.
        arguments.push_back("http://x/a.html");
        EXPECT_EQ(parse_command_line(arguments).usage_error, c.error);
    }
}

TEST(PoliteOptions, TheCommandThatContinuesAHarvestKeepsThem)
{
    const ParsedCommandLine parsed =
        parse_command_line({"--wait", "1.5", "--random-wait", "--limit-rate", "300K", "--robots",
                            "--user-agent", "Reader 1", "http://x/a.html"});
    ASSERT_FALSE(parsed.usage_error);
    // The continuing command repeats the polite options in this fixed order. The user agent, which
    // holds a space, is quoted as one shell word.
    const std::string command = continue_command(parsed.command, "/srv/c");
    EXPECT_NE(command.find("--wait 1.5 --random-wait --limit-rate 300K --robots --user-agent "
                           "'Reader 1'"),
              std::string::npos)
        << command;
}
