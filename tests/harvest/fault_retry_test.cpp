// Transient network trouble on the first attempts of a fetch: the fetch is tried again, each
// attempt starting over, and the harvest comes out as the fault-free one, byte for byte. Trouble
// that persists gives, after the last attempt, what a single attempt gives, and the log says so.

#include "support/harvest_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Past the fixture's one-second receive time-out; the server gives up when the test ends.
constexpr std::chrono::seconds stall_past_timeout{3};
constexpr std::chrono::milliseconds short_wait{50};

const std::string listing_path = "tools.html";
const std::string page_path = "descr/1002.html";
const std::string picture_path = "jpg/1001.jpg";

// What a harvest leaves: the rows, and every page copy and picture.
struct Harvest {
    std::vector<StoredRecord> records;
    std::map<std::string, std::string> files;

    bool operator==(const Harvest&) const = default;
};

struct FaultCase {
    const char* what;
    std::string path;
    Reply fault;
    std::string logged; // a piece of the attempt's log line
};

Reply cut(const std::string& body, std::size_t after)
{
    Reply reply;
    reply.body = body;
    reply.close_after = after;
    return reply;
}

std::vector<FaultCase> fault_cases()
{
    const std::string page = sample_file(page_path);
    const std::string picture = sample_file(picture_path);
    const std::string listing = sample_file(listing_path);
    // Pieces of at least these sizes, so that each cut is inside the body.
    EXPECT_GT(picture.size(), 2u);
    EXPECT_GT(page.size(), 300u);
    EXPECT_GT(listing.size(), 500u);
    Reply reset = cut(page, 200);
    reset.reset = true;
    Reply stall;
    stall.body = page;
    stall.stall = stall_past_timeout;
    Reply unavailable;
    unavailable.status = 503;
    unavailable.body = "<HTML>Service Unavailable</HTML>";
    Reply busy;
    busy.status = 429;
    busy.body = "slow down";
    busy.headers = {{"Retry-After", "1"}};
    return {
        {"a product page cut", page_path, cut(page, 300),
         "broke off after 300 of " + std::to_string(page.size()) + " bytes"},
        {"a picture cut", picture_path, cut(picture, picture.size() / 2),
         "broke off after " + std::to_string(picture.size() / 2) + " of "
             + std::to_string(picture.size()) + " bytes"},
        {"a listing page cut", listing_path, cut(listing, 500), "broke off after 500 of "},
        {"a reset", page_path, reset, "connection reset after 200 of "},
        {"a stall", page_path, stall, "stalled for 1 s"},
        {"503", page_path, unavailable, "HTTP 503"},
        {"429 with Retry-After", page_path, busy, "waiting 1 s"},
    };
}

class FaultRetryTest : public HarvestTest {
protected:
    Harvest harvest()
    {
        EXPECT_EQ(run(site_address(listing_path)), RunEnd::returned);
        Harvest result{records(), {}};
        for (const std::string folder : {"html", "images"})
            for (const std::string& file : files_under(working(folder)))
                result.files[folder + "/" + file] = read_file(working(folder) / file);
        return result;
    }

    std::size_t requests_of(const std::string& path) const
    {
        const std::vector<std::string> targets = server_.targets();
        return static_cast<std::size_t>(
            std::count(targets.begin(), targets.end(), site_address(path)));
    }

    // The fault-free harvest, with the log emptied after it.
    Harvest fault_free()
    {
        reset();
        const Harvest result = harvest();
        reset();
        return result;
    }

    void empty_log() { std::ofstream(log_folder_.path() / "harvester.log", std::ios::trunc); }
};

bool contains(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

} // namespace

TEST_F(FaultRetryTest, AFaultOnTheFirstAttemptsIsMendedByTheRetries)
{
    const Harvest expected = fault_free();
    ASSERT_FALSE(expected.records.empty());
    for (const FaultCase& c : fault_cases()) {
        for (const std::size_t times : {std::size_t{1}, std::size_t{2}}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(times) + " times");
            reset();
            empty_log();
            allow_retries(2, short_wait);
            serve_fault(c.path, c.fault, times);

            EXPECT_EQ(harvest(), expected);
            EXPECT_EQ(requests_of(c.path), times + 1);
            const std::string log = log_text();
            EXPECT_TRUE(contains(log, c.logged)) << log;
            // A listing page's fetch is logged as its own, a row's under its record.
            const bool listing = c.path == listing_path;
            EXPECT_TRUE(
                contains(log, (listing ? "listing page " : "") + site_address(c.path) + ": "))
                << log;
            EXPECT_EQ(contains(log, "listing page "), listing) << log;
            EXPECT_EQ(contains(log, "record "), !listing) << log;
            EXPECT_FALSE(contains(log, "incomplete after the last attempt")) << log;
            EXPECT_TRUE(contains(log, "run ended (normal end)")) << log;
        }
    }
}

TEST_F(FaultRetryTest, AFaultOnEveryAttemptGivesWhatASingleAttemptGives)
{
    for (const FaultCase& c : fault_cases()) {
        SCOPED_TRACE(c.what);
        // The old result: one attempt, no retry.
        reset();
        allow_retries(0, short_wait);
        serve_fault(c.path, c.fault, 1000);
        const Harvest single = harvest();
        EXPECT_EQ(requests_of(c.path), 1u);

        reset();
        empty_log();
        allow_retries(2, short_wait);
        serve_fault(c.path, c.fault, 1000);
        EXPECT_EQ(harvest(), single);
        EXPECT_EQ(requests_of(c.path), 3u);
        const std::string log = log_text();
        EXPECT_TRUE(contains(log, site_address(c.path) + ": incomplete after the last attempt"))
            << log;
        EXPECT_TRUE(contains(log, c.logged)) << log;
        serve_fault(c.path, c.fault, 0);
    }
}

TEST_F(FaultRetryTest, AHarvestWithoutFaultsAsksForEveryAddressOnceAndWaitsNowhere)
{
    allow_retries(2, short_wait);
    reset();
    empty_log();
    harvest();
    std::vector<std::string> targets = server_.targets();
    ASSERT_FALSE(targets.empty());
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(std::adjacent_find(targets.begin(), targets.end()), targets.end());
    const std::string log = log_text();
    EXPECT_TRUE(contains(log, "run started " + site_address(listing_path))) << log;
    EXPECT_TRUE(contains(log, "run ended (normal end), 5 records stored, numbers 1 to 5")) << log;
    EXPECT_FALSE(contains(log, "waiting")) << log;
    EXPECT_FALSE(contains(log, "record ")) << log;
}

TEST_F(FaultRetryTest, AStopRequestEndsTheRetriesOfTheFetchInHand)
{
    Reply unavailable;
    unavailable.status = 503;
    unavailable.body = "<HTML>Service Unavailable</HTML>";
    allow_retries(5, 600s);
    reset();
    empty_log();
    serve_fault(page_path, unavailable, 1000);
    // The stop comes while the fetch waits for its next attempt.
    host_.on_input = [this](int) { host_.stop = host_.stop || requests_of(page_path) > 0; };

    EXPECT_EQ(run(site_address(listing_path)), RunEnd::program_ends);
    EXPECT_EQ(requests_of(page_path), 1u);
    // The row in hand is stored with what the last attempt brought, and counts as incomplete.
    EXPECT_FALSE(records().empty());
    EXPECT_EQ(host_.incomplete, 1);
    const std::string log = log_text();
    EXPECT_TRUE(contains(log, "incomplete after the last attempt (HTTP 503)")) << log;
    EXPECT_TRUE(contains(log, "run ended (stopped)")) << log;
}

TEST_F(FaultRetryTest, AnAnswerThatIsNotTriedAgainIsLoggedAndCountedAndStoredAsItCame)
{
    Reply missing;
    missing.status = 404;
    missing.body = "<html>No such picture</html>";
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> serve_it;
        std::string logged;
        std::size_t requests; // of the one attempt
        std::string record;   // as the run's summary names it
    };
    const std::vector<Case> cases = {
        {"a picture the site does not have", picture_path, [&] { serve(picture_path, missing); },
         "HTTP 404", 1, "1 incomplete (number 1)"},
        {"a product page in a loop of redirects", page_path,
         [this] { server_.redirect(site_address(page_path), site_address(page_path)); }, "redirect",
         31, "1 incomplete (number 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        allow_retries(2, short_wait);
        reset();
        empty_log();
        c.serve_it();
        harvest();
        EXPECT_EQ(requests_of(c.path), c.requests);
        EXPECT_EQ(host_.incomplete, 1);
        const std::string log = log_text();
        EXPECT_TRUE(contains(log, site_address(c.path) + ": incomplete after the last attempt ("))
            << log;
        EXPECT_TRUE(contains(log, c.logged)) << log;
        EXPECT_TRUE(contains(log, c.record)) << log;
        if (c.path == picture_path) { // the error page is the picture, as it came
            EXPECT_EQ(read_file(working(picture_file(1))), missing.body);
        }
        serve(c.path, sample_file(c.path));
    }
}
