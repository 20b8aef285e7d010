// Harvests that read every listing page of a category: page k + 1 follows page k while page k
// links past itself, over one connection and over several, and a category of one page stays
// what it always was.

#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/listing_pages.h"
#include "support/paged_listings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// The status text expected last once a whole category has been read, written as raw bytes and
// compared byte for byte with the window's ByteString text.
const ByteString category_done = "\xCA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xFF "
                                 "\xE7\xE0\xEB\xE8\xF2\xE0"; // "Категория залита"

// What one harvest left, and what the window was shown on the way.
struct Outcome {
    Harvested harvested;
    std::vector<HostEvent> events;
    std::string failure;
    std::int32_t bounded_at = 0;

    // The defaulted equality compares records, the filtered events, the failure text and the bound
    // together. This lets a harvest over several connections be checked against the one-connection
    // harvest as a whole.
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print an Outcome when an EXPECT_EQ fails; the events are printed only as a count.
void PrintTo(const Outcome& outcome, std::ostream* out)
{
    PrintTo(outcome.harvested, out);
    *out << "; " << outcome.events.size() << " events; failure: " << outcome.failure
         << "; bounded at " << outcome.bounded_at;
}

// The names of the records, in the table's order.
std::vector<std::string> names_of(const Harvested& harvested)
{
    std::vector<std::string> names;
    for (const StoredRecord& record : harvested.records)
        names.push_back(record.name);
    return names;
}

// Expected record names are the product numbers with "Product " in front, the form names_of reads
// back from stored records.
std::vector<std::string> named(const std::vector<std::string>& products)
{
    std::vector<std::string> names;
    for (const std::string& product : products)
        names.push_back("Product " + product);
    return names;
}

class AllPagesTest : public HarvestTest {
protected:
    // Serves the pages of a category at `path`; `missing` pages answer 404 with nothing.
    void serve_pages(const std::string& path, const std::vector<PagedListing>& pages,
                     const std::vector<std::int32_t>& missing = {})
    {
        // Page k is served at listing_page_path(path, k), so page numbers start at 0 and each
        // PagedListing's links name pages by that number.
        const std::vector<ByteString> listings = paged_category(path, "Paged", pages);
        for (std::size_t k = 0; k < listings.size(); ++k)
            serve(listing_page_path(path, std::int32_t(k)), listings[k]);
        // Missing pages are served after the listings. The missing-page case below lists page 2
        // among its pages as well and expects the run to fail there, so the later 404 is the
        // answer it relies on.
        for (const std::int32_t k : missing)
            serve(listing_page_path(path, k), "", 404);
    }

    Outcome harvest(const std::string& path, bool all_pages, int connections,
                    std::int32_t max_pages = 1000)
    {
        // Each harvest starts from fresh fixture state, so the repeated harvests in one test do
        // not see each other's records or events.
        reset();
        settings_.all_pages = all_pages;
        settings_.max_pages = max_pages;
        settings_.fetch.connections = connections;
        Outcome outcome;
        // A thrown exception becomes the failure text instead of ending the test, so records
        // stored before the failure are still compared.
        try {
            run(site_address(path));
        } catch (const std::exception& failure) {
            outcome.failure = failure.what();
        }
        outcome.harvested = harvested_in(work_);
        // Input moments come more often while fetches ahead are awaited: the rest is the same.
        for (const HostEvent& event : host_.events)
            if (event.kind != HostEvent::Kind::input)
                outcome.events.push_back(event);
        // Stays 0 when the page bound was not reached, and holds the bound when it was (3 below).
        outcome.bounded_at = host_.bounded_at;
        return outcome;
    }
};

// The last status text the run showed.
ByteString last_status_text(const Outcome& outcome)
{
    // Scans from the end; it gives an empty text when the run showed no status at all.
    for (auto event = outcome.events.rbegin(); event != outcome.events.rend(); ++event)
        if (event->kind == HostEvent::Kind::status_text)
            return event->text;
    return {};
}

bool ends_in_finished_look(const Outcome& outcome)
{
    // Looks for the finished look anywhere among the events, not only as the last one.
    for (const HostEvent& event : outcome.events)
        if (event.kind == HostEvent::Kind::finished_look)
            return true;
    return false;
}

} // namespace

TEST_F(AllPagesTest, EveryPageIsReadWhileThePageBeforeLinksPastItself)
{
    struct Case {
        const char* what;
        std::vector<PagedListing> pages;
        std::vector<std::string> stored; // with every page read
        std::vector<std::int32_t> missing = {};
        std::string failure = {};
    };
    // clang-format off
    // Tables of pages read better one page a line than as clang-format 14 lays them out.
    const std::vector<Case> cases = {
        {"the links include the current page",
         {{{"1001", "1002"}, {0, 1, 2}}, {{"1003", "1004"}, {0, 1, 2}}, {{"1005"}, {0, 1, 2}}},
         {"1001", "1002", "1003", "1004", "1005"}},
        {"the links leave out the current page",
         {{{"1001", "1002"}, {1, 2}}, {{"1003"}, {0, 2}}, {{"1004"}, {0, 1}}},
         {"1001", "1002", "1003", "1004"}},
        {"a sliding window of links",
         {{{"1001"}, {0, 1, 2}}, {{"1002"}, {0, 1, 2, 3}}, {{"1003"}, {0, 1, 2, 3, 4}},
          {{"1004"}, {1, 2, 3, 4, 5}}, {{"1005"}, {2, 3, 4, 5}}, {{"1006"}, {3, 4, 5}}},
         {"1001", "1002", "1003", "1004", "1005", "1006"}},
        {"a chain: each page links to the next only",
         {{{"1001"}, {1}}, {{"1002"}, {2}}, {{"1003"}, {3}}, {{"1004"}, {}}},
         {"1001", "1002", "1003", "1004"}},
        {"a page without a table leads on by its links",
         {{{"1001"}, {1, 2}}, {{}, {0, 2}}, {{"1003"}, {0, 1}}},
         {"1001", "1003"}},
        {"a product on two pages is stored twice",
         {{{"1001", "1002"}, {1}}, {{"1002", "1003"}, {0}}},
         {"1001", "1002", "1002", "1003"}},
        {"a missing third page fails the run after the pages before it",
         {{{"1001"}, {1, 2, 3}}, {{"1002"}, {0, 2, 3}}, {{"1003"}, {0, 1, 3}}, {{"1004"}, {0}}},
         {"1001", "1002"}, {2}, "List index out of bounds (0)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve_pages("paged.html", c.pages, c.missing);
        const Outcome one = harvest("paged.html", true, 1);
        EXPECT_EQ(names_of(one.harvested), named(c.stored));
        EXPECT_EQ(one.failure, c.failure);
        if (c.failure.empty()) {
            EXPECT_TRUE(ends_in_finished_look(one));
            EXPECT_EQ(last_status_text(one), category_done);
        }
        EXPECT_EQ(one.bounded_at, 0);
        // Each page is asked for once, in order, and never one past the last.
        const std::size_t pages_asked = c.failure.empty() ? c.pages.size() : c.missing.front() + 1;
        std::vector<std::string> listing_requests;
        // Keeps only the listing requests, apart from any product-page requests made in between.
        for (const std::string& target : server_.targets())
            if (target.find("/paged.html") != std::string::npos)
                listing_requests.push_back(target);
        // Asserted before indexing, so a short list cannot be read past its end below.
        ASSERT_EQ(listing_requests.size(), pages_asked);
        for (std::size_t k = 0; k < pages_asked; ++k)
            EXPECT_EQ(listing_requests[k],
                      site_address(listing_page_path("paged.html", std::int32_t(k))));

        for (const int connections : {2, 8}) {
            SCOPED_TRACE(std::to_string(connections) + " connections");
            // The whole Outcome, window events included, must match the one-connection run, so
            // record order and what the window shows do not depend on the connection count.
            EXPECT_EQ(harvest("paged.html", true, connections), one);
        }
        // Without the option only the first page's rows are read, as always.
        const Outcome first_only = harvest("paged.html", false, 1);
        // In the case where the second page has no table, this is still just 1001, the first
        // page's rows.
        EXPECT_EQ(names_of(first_only.harvested), named(c.pages.front().products));
    }
}

TEST_F(AllPagesTest, ACategoryOfOnePageIsHarvestedAsWithoutTheOption)
{
    // The only page links to itself, so with the option nothing lies past it.
    serve_category("single.html", listing_page("Single", sample_rows({"1001", "1002"}),
                                               page_links("single.html", {0}, 0)));
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        const Outcome plain = harvest("single.html", false, connections);
        // Fetches over several connections come in whatever order they are answered.
        const auto requests = [this] {
            std::vector<std::string> targets = server_.targets();
            // The first and last targets stay where they came; only the ones between, whose order
            // depends on which answer arrived first, are sorted. This needs at least two requests.
            std::sort(targets.begin() + 1, targets.end() - 1);
            return targets;
        };
        const std::vector<std::string> plain_requests = requests();
        const Outcome every_page = harvest("single.html", true, connections);
        // The option changes nothing for a one-page category: records, events, failure, bound and
        // the requests made all match.
        EXPECT_EQ(every_page, plain);
        EXPECT_EQ(requests(), plain_requests);
        EXPECT_EQ(names_of(plain.harvested), named({"1001", "1002"}));
        EXPECT_FALSE(ends_in_finished_look(plain));
        // host_ now holds the run made with the option, so even with it a one-page category
        // announces no pages.
        EXPECT_TRUE(host_.pages_found.empty());
    }
}

TEST_F(AllPagesTest, TheBoundOnPagesEndsTheCategoryThereAndSaysSo)
{
    serve_pages(
        "chain.html",
        {{{"1001"}, {1}}, {{"1002"}, {2}}, {{"1003"}, {3}}, {{"1004"}, {4}}, {{"1005"}, {}}});
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        // A bound of 3 on a five-page chain stops after page 3. The run keeps three records and
        // sets bounded_at to 3, yet still ends with the finished look and the done status, without
        // failure, and logs the bound.
        const Outcome bounded = harvest("chain.html", true, connections, 3);
        EXPECT_EQ(names_of(bounded.harvested), named({"1001", "1002", "1003"}));
        EXPECT_EQ(bounded.bounded_at, 3);
        EXPECT_TRUE(bounded.failure.empty());
        EXPECT_TRUE(ends_in_finished_look(bounded));
        EXPECT_EQ(last_status_text(bounded), category_done);
        EXPECT_NE(log_text().find("past 3 listing pages"), std::string::npos) << log_text();

        // A bound the category does not reach says nothing.
        const Outcome whole = harvest("chain.html", true, connections, 5);
        EXPECT_EQ(whole.harvested.records.size(), 5u);
        EXPECT_EQ(whole.bounded_at, 0);
    }
}

TEST_F(AllPagesTest, ThePagesAreAnnouncedWithTheirNumberAndTheLastOneLinked)
{
    serve_pages("paged.html", {{{"1001"}, {0, 1, 2, 3}},
                               {{"1002"}, {0, 1, 2, 3}},
                               {{"1003"}, {1, 2, 3}},
                               {{"1004"}, {2}}});
    harvest("paged.html", true, 1);
    // Pairs of the page number counted from 1 and the last page linked. The fourth page links only
    // to the third, yet it is still announced as 4 of 4.
    const std::vector<std::pair<std::int32_t, std::int32_t>> expected = {{1, 4},
                                                                         {2, 4},
                                                                         {3, 4},
                                                                         {4, 4}};
    EXPECT_EQ(host_.pages_found, expected);
}

TEST_F(AllPagesTest, AStoppedHarvestOfEveryPageIsContinuedToTheWholeCategory)
{
    serve_pages("paged.html", {{{"1001", "1002"}, {1, 2}},
                               {{"1003", "1004"}, {0, 2}},
                               {{"1005", "1006"}, {0, 1}}});
    const Outcome whole = harvest("paged.html", true, 1);
    ASSERT_EQ(whole.harvested.records.size(), 6u);
    for (const int connections : {1, 8}) {
        for (const int k : {1, 3, 5}) {
            SCOPED_TRACE(std::to_string(connections) + " connections, stopped after record "
                         + std::to_string(k));
            reset();
            settings_.fetch.connections = connections;
            // Stops the run once k status texts have been shown; the assertion below checks that
            // exactly k records were stored by then.
            host_.on_input = [this, k](int) {
                host_.stop = host_.count(HostEvent::Kind::status_text) >= k;
            };
            ASSERT_EQ(run(site_address("paged.html")), RunEnd::program_ends);
            ASSERT_EQ(records().size(), static_cast<std::size_t>(k));

            // Only the host is reset, not the fixture, so the stored work is kept and resume =
            // true continues from it. With two records a page, k = 3 and k = 5 stop just after the
            // first record of the second and third pages.
            host_.reset();
            host_.resume = true;
            run(site_address("paged.html"));
            // The resumed run must end with exactly the records of the uninterrupted harvest: none
            // lost or repeated across the page where it stopped.
            EXPECT_EQ(harvested_in(work_), whole.harvested);
        }
    }
}

TEST_F(AllPagesTest, TheNextListingPageIsAskedForWhileTheRowsOfTheCurrentOneAreFetched)
{
    // Three pages of twelve products each, more than the rows fetched ahead over 4 connections,
    // every product page one of the sample catalogue's.
    const std::size_t per_page = 12;
    // The products are left empty here and filled below; each page links to the other two.
    std::vector<PagedListing> pages = {{{}, {1, 2}}, {{}, {0, 2}}, {{}, {0, 1}}};
    for (std::size_t k = 0; k < pages.size(); ++k)
        for (std::size_t i = 0; i < per_page; ++i) {
            // Products 5101–5112, 5201–5212 and 5301–5312, from 5000 + 100 × (k + 1) + i, so no
            // number repeats across pages.
            const std::string product = std::to_string(5000 + 100 * (k + 1) + i);
            pages[k].products.push_back(product);
            serve("descr/" + product + ".html", sample_file("descr/1001.html"));
        }
    serve_pages("paged.html", pages);

    const Outcome one = harvest("paged.html", true, 1);
    ASSERT_EQ(one.harvested.records.size(), pages.size() * per_page);
    EXPECT_EQ(one.failure, "");
    const Outcome four = harvest("paged.html", true, 4);
    EXPECT_EQ(four, one);

    // Page k + 1 is asked for while the product pages of page k are still being fetched: before
    // its last one is even asked for, let alone answered.
    const std::vector<SeenRequest> requests = server_.requests();
    // Gives the first request with that target, or requests.end() when none came.
    const auto seen = [&requests](const std::string& path) {
        const auto found =
            std::find_if(requests.begin(), requests.end(), [&path](const SeenRequest& request) {
                return request.target == site_address(path);
            });
        return found;
    };
    for (std::size_t k = 0; k + 1 < pages.size(); ++k) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        const auto next_page = seen(listing_page_path("paged.html", std::int32_t(k + 1)));
        const auto last_product = seen("descr/" + pages[k].products.back() + ".html");
        ASSERT_NE(next_page, requests.end());
        ASSERT_NE(last_product, requests.end());
        // Both orderings must hold: the next listing page arrives before the last product of the
        // page before it has even been asked for, not merely before that product is answered.
        EXPECT_LT(next_page->arrived, last_product->arrived);
        EXPECT_LT(next_page->arrived, last_product->answered);
    }
}
