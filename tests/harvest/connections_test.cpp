// Harvests with several connections: the product pages and pictures of the rows ahead are
// fetched at once, and everything stored and written is what one connection stores and writes,
// byte for byte, also when a run is stopped or fails on its way.

#include "fetch/page_fetcher.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/listing_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Sixteen product pages of the sample catalogue, each with a picture.
const std::vector<std::string> products = {"1001", "1002", "1003", "1004", "1005", "1006",
                                           "1007", "2001", "2002", "2003", "2004", "2005",
                                           "2006", "3001", "3002", "3003"};

ByteString row_of(const std::string& product, const ByteString& name)
{
    return listing_row("descr/" + product + ".html", "./img/p/" + product + ".jpg", name,
                       "summary of " + product);
}

// A category of every product page, listed in order.
ByteString long_listing()
{
    ByteString rows;
    for (const std::string& product : products)
        rows += row_of(product, "Product " + product);
    return listing_page("Long", rows);
}

// Product `product`'s page grown past what is held in memory: filler lines after its first line
// put every marker past the first MiB.
std::string large_page(const std::string& product)
{
    const std::string sample = sample_file("descr/" + product + ".html");
    const std::size_t first_line_end = sample.find('\n') + 1;
    std::string filler;
    for (int i = 0; filler.size() < 1100 * 1024; ++i)
        filler += "<!-- filler line " + std::to_string(i) + " -->\r\n";
    return sample.substr(0, first_line_end) + filler + sample.substr(first_line_end);
}

// The files of pages and pictures fetched ahead still in the working folder.
std::vector<std::string> files_fetched_ahead(const fs::path& working)
{
    std::vector<std::string> found;
    for (const char* folder : {"html", "images"})
        for (const auto& entry : fs::directory_iterator(working / folder))
            if (entry.path().filename().string().starts_with(".ahead-"))
                found.push_back(entry.path().string());
    return found;
}

// What one harvest left, and what the window was shown on the way.
struct Outcome {
    Harvested harvested;
    std::vector<ByteString> status_texts;
    std::string failure;
    std::int64_t incomplete = 0; // fetches that stayed incomplete, for a run without failure

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out)
{
    PrintTo(outcome.harvested, out);
    *out << "; " << outcome.status_texts.size() << " status texts; failure: " << outcome.failure
         << "; incomplete: " << outcome.incomplete;
}

class ConnectionsTest : public HarvestTest {
protected:
    // Runs `addresses` in turn with `connections`, in an emptied working folder.
    Outcome harvest(
        int connections, const std::vector<std::string>& addresses,
        const std::function<void()>& prepare = [] {})
    {
        reset();
        prepare();
        settings_.fetch.connections = connections;
        Outcome outcome;
        try {
            for (const std::string& address : addresses) {
                host_.address = address;
                if (run(address) == RunEnd::program_ends)
                    break;
            }
        } catch (const std::exception& failure) {
            outcome.failure = failure.what();
        }
        outcome.incomplete = host_.incomplete;
        outcome.harvested = harvested_in(work_);
        for (const HostEvent& event : host_.events)
            if (event.kind == HostEvent::Kind::status_text)
                outcome.status_texts.push_back(event.text);
        return outcome;
    }

    // Stops the run once record `k` is stored: the request comes while row k is fetched.
    void stop_after_record(int k)
    {
        host_.on_input = [this, k](int) {
            int rows_shown = 0;
            for (const HostEvent& event : host_.events)
                rows_shown += event.kind == HostEvent::Kind::status_text
                              && event.text.starts_with(
                                  "\xD1\xEA\xE0\xF7\xE8\xE2\xE0\xE5\xEC:"); // "Скачиваем:"
            host_.stop = rows_shown >= k;
        };
    }
};

} // namespace

TEST_F(ConnectionsTest, OneTwoAndEightConnectionsStoreAndWriteTheSame)
{
    serve_category("long.html", long_listing());
    // Faults along the way: a product page and a picture cut short for good, a page the site
    // does not have, a row without a product page, a row whose picture address gives nothing.
    Reply cut;
    cut.body = sample_file("descr/2002.html");
    cut.close_after = 300;
    serve_fault("descr/2002.html", cut, 1000);
    Reply cut_picture;
    cut_picture.body = sample_file("jpg/2003.jpg");
    cut_picture.close_after = 100;
    serve_fault("jpg/2003.jpg", cut_picture, 1000);
    serve_category("faults.html",
                   listing_page("Faults",
                                row_of("2001", "Whole") + row_of("2002", "Cut page")
                                    + row_of("2003", "Cut picture") + row_of("9999", "Missing")
                                    + listing_row("", "./img/p/2004.jpg", "Pageless", "no page")
                                    + listing_row("", "./img/none.jpg", "No picture", "none")
                                    + row_of("2005", "Last")));

    struct Case {
        const char* what;
        std::vector<std::string> addresses;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"the sample catalogue",
         {site_address("tools.html"), site_address("garden.html"), site_address("lamps.html")},
         [] {}},
        {"a long category", {site_address("long.html")}, [] {}},
        {"faults", {site_address("faults.html")}, [] {}},
        {"a row that fails: its page copy cannot be made",
         {site_address("long.html")},
         [this] { fs::create_directory(working("html/6.htm")); }},
        {"a picture that cannot be written",
         {site_address("long.html")},
         [this] { fs::create_directory(working("images/00000009.jpg")); }},
        {"pictures too large to hold in memory, one of them cut short",
         {site_address("long.html")},
         [this] {
             std::string large(3 * 1024 * 1024 + 7, '\0');
             for (std::size_t i = 0; i < large.size(); ++i)
                 large[i] = static_cast<char>(i * 13 % 251);
             serve("jpg/1003.jpg", large);
             Reply cut;
             cut.body = large;
             cut.close_after = 2 * 1024 * 1024;
             serve_fault("jpg/1005.jpg", cut, 1000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome one = harvest(1, c.addresses, c.prepare);
        ASSERT_FALSE(one.harvested.records.empty());
        for (const int connections : {2, 8}) {
            SCOPED_TRACE(std::to_string(connections) + " connections");
            EXPECT_EQ(harvest(connections, c.addresses, c.prepare), one);
        }
    }
}

TEST_F(ConnectionsTest, AStopAfterRecordKLeavesExactlyKRecordsAndTheirFiles)
{
    serve_category("long.html", long_listing());
    for (const int k : {1, 5, 16}) {
        SCOPED_TRACE("stop after record " + std::to_string(k));
        const Outcome one = harvest(1, {site_address("long.html")}, [&] { stop_after_record(k); });
        ASSERT_EQ(one.harvested.records.size(), static_cast<std::size_t>(k));
        ASSERT_EQ(one.harvested.files.size(), 2u * k);
        EXPECT_EQ(harvest(8, {site_address("long.html")}, [&] { stop_after_record(k); }), one);
        EXPECT_EQ(host_.count(HostEvent::Kind::end_program), 1);
    }
}

TEST_F(ConnectionsTest, AStopCountsOnlyTheIncompleteFetchesOfTheRowsStored)
{
    // Every row after the first has a product page cut short for good.
    ByteString rows = row_of("1001", "Whole");
    for (const std::string product : {"1002", "1003", "1004", "1005", "1006"}) {
        rows += row_of(product, "Cut " + product);
        Reply cut;
        cut.body = sample_file("descr/" + product + ".html");
        cut.close_after = cut.body.size() / 2;
        serve_fault("descr/" + product + ".html", cut, 1000);
    }
    serve_category("cut.html", listing_page("Cut", rows));
    for (const int k : {1, 3}) {
        SCOPED_TRACE("stop after record " + std::to_string(k));
        const Outcome one = harvest(1, {site_address("cut.html")}, [&] { stop_after_record(k); });
        ASSERT_EQ(one.harvested.records.size(), static_cast<std::size_t>(k));
        EXPECT_EQ(one.incomplete, k - 1);
        EXPECT_EQ(harvest(8, {site_address("cut.html")}, [&] { stop_after_record(k); }), one);
        // What was fetched ahead of the stop leaves no file behind.
        for (const auto& entry : fs::directory_iterator(working("images")))
            EXPECT_TRUE(entry.path().filename().string().ends_with(".jpg")) << entry.path();
    }
}

TEST_F(ConnectionsTest, ASiteThatKeepsASessionGivesTheRecordsOfOneConnection)
{
    // The first product page sets a session cookie; the later pages answer with another
    // product's page, and so another picture, when the request carries it.
    serve_category("long.html", long_listing());
    Reply first;
    first.body = sample_file("descr/1001.html");
    first.headers = {{"Set-Cookie", "session=7f3a; Path=/"}};
    serve("descr/1001.html", first);
    for (std::size_t i = 1; i < products.size(); ++i) {
        Reply in_session;
        in_session.body = sample_file("descr/" + products[(i + 5) % products.size()] + ".html");
        server_.serve_with_cookie(site_address("descr/" + products[i] + ".html"), "session=7f3a",
                                  in_session);
    }

    const Outcome one = harvest(1, {site_address("long.html")});
    ASSERT_EQ(one.harvested.records.size(), products.size());
    for (const int connections : {2, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        EXPECT_EQ(harvest(connections, {site_address("long.html")}), one);
    }
}

TEST_F(ConnectionsTest, APictureOrPageLeftWaitingByAKilledRunIsRemovedAtTheNextStart)
{
    serve_category("long.html", long_listing());
    for (const char* left : {"images/.ahead-12.part", "html/.ahead-12.part"}) {
        for (const int connections : {1, 8}) {
            SCOPED_TRACE(std::string(left) + ", " + std::to_string(connections) + " connections");
            const Outcome outcome = harvest(connections, {site_address("long.html")},
                                            [&] { write_file(working(left), "left by a kill"); });
            EXPECT_FALSE(fs::exists(working(left)));
            EXPECT_EQ(outcome.harvested.records.size(), products.size());
        }
    }
}

TEST_F(ConnectionsTest, LargeProductPagesFetchedAheadAreStoredAsOverOneConnectionAndLeaveNoFile)
{
    serve_category("long.html", long_listing());
    const auto serve_large_pages = [this] {
        allow_retries(0, 1ms);
        for (const std::string product : {"1004", "2003"})
            serve("descr/" + product + ".html", large_page(product));
        Reply cut;
        cut.body = large_page("2005");
        cut.close_after = 1080 * 1024;
        serve_fault("descr/2005.html", cut, 1000);
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"a normal end, one large page cut short", [] {}},
        {"a stop after record 4, a large page", [this] { stop_after_record(4); }},
        {"a failure: record 6's page copy cannot be made",
         [this] { fs::create_directory(working("html/6.htm")); }},
        {"a session cookie from the first page: large pages fetched before it come again",
         [this] {
             Reply first;
             first.body = sample_file("descr/1001.html");
             first.headers = {{"Set-Cookie", "session=7f3a; Path=/"}};
             serve("descr/1001.html", first);
             for (const std::string product : {"1004", "2003"}) {
                 Reply in_session;
                 in_session.body = large_page(product == "1004" ? "3001" : "1002");
                 server_.serve_with_cookie(site_address("descr/" + product + ".html"),
                                           "session=7f3a", in_session);
             }
         }},
        {"a large page broken off past its first MiB, then fetched again whole",
         [this] {
             allow_retries(1, 1ms);
             Reply broken;
             broken.body = large_page("1004");
             broken.close_after = 1060 * 1024;
             serve_fault("descr/1004.html", broken, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto prepare = [&] {
            serve_large_pages();
            c.prepare();
        };
        const Outcome one = harvest(1, {site_address("long.html")}, prepare);
        ASSERT_FALSE(one.harvested.records.empty());
        EXPECT_EQ(harvest(8, {site_address("long.html")}, prepare), one);
        EXPECT_EQ(files_fetched_ahead(work_), std::vector<std::string>{});
    }
}

TEST_F(ConnectionsTest, FetchesRunAtOnceButNoMoreThanTwiceTheConnectionsRowsAhead)
{
    serve_category("long.html", long_listing());
    const int connections = 4;
    std::size_t most_ahead = 0;
    const Outcome outcome = harvest(connections, {site_address("long.html")}, [&] {
        // Once the rows are read, the next answers wait until four requests wait together (or
        // ten seconds have passed): fetches made one after another would never be four.
        host_.on_rows_found = [&](std::int32_t) { server_.hold_answers(connections, 10s); };
        host_.on_input = [&](int) {
            std::size_t product_pages = 0;
            for (const std::string& target : server_.targets())
                product_pages += target.find("/descr/") != std::string::npos;
            std::size_t rows_shown = 0;
            for (const HostEvent& event : host_.events)
                rows_shown += event.kind == HostEvent::Kind::status_text;
            most_ahead = std::max(most_ahead, product_pages - std::min(product_pages, rows_shown));
        };
    });

    EXPECT_EQ(outcome.harvested.records.size(), products.size());
    EXPECT_GE(server_.most_waiting_at_once(), static_cast<std::size_t>(connections));
    EXPECT_LE(most_ahead, 2u * connections);
}
