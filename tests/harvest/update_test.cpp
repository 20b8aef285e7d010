// Harvests that keep a folder current: a listing row that a run of the same address stored
// before is neither fetched nor stored again, and only new products are appended.

#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/listing_pages.h"
#include "support/paged_listings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

class UpdateTest : public HarvestTest {
protected:
    UpdateTest()
    {
        settings_.all_pages = true;
        settings_.update = true;
    }

    void serve_pages(const std::string& path, const std::vector<PagedListing>& pages)
    {
        const std::vector<ByteString> listings = paged_category(path, "Paged", pages);
        for (std::size_t k = 0; k < listings.size(); ++k)
            serve(listing_page_path(path, std::int32_t(k)), listings[k]);
    }

    // The names and numbers of the records, in the table's order.
    std::vector<std::pair<std::int32_t, std::string>> stored() const
    {
        std::vector<std::pair<std::int32_t, std::string>> numbered;
        for (const StoredRecord& record : records())
            numbered.push_back({record.number, record.name});
        return numbered;
    }

    // Whether the last run asked for any product page or picture.
    bool fetched_a_product() const
    {
        for (const std::string& target : server_.targets())
            if (target.find("/descr/") != std::string::npos
                || target.find("/img/") != std::string::npos
                || target.find("/jpg/") != std::string::npos)
                return true;
        return false;
    }

    void update(const std::string& path)
    {
        server_.forget_requests();
        host_.reset();
        ASSERT_EQ(run(site_address(path)), RunEnd::returned);
    }
};

} // namespace

TEST_F(UpdateTest, ASecondUpdateOfAnUnchangedSiteStoresAndFetchesNothing)
{
    serve_pages("paged.html", {{{"1001", "1002"}, {1}}, {{"1003", "1001"}, {0}}});
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        reset();
        settings_.fetch.connections = connections;
        update("paged.html");
        const Harvested first = harvested_in(work_);
        ASSERT_EQ(first.records.size(), 4u);

        update("paged.html");
        EXPECT_EQ(harvested_in(work_), first);
        EXPECT_FALSE(fetched_a_product());
        EXPECT_EQ(server_.targets().size(), 2u); // the two listing pages
        EXPECT_NE(log_text().find("4 rows skipped as stored before"), std::string::npos);
        EXPECT_NE(log_text().find("run summary: 0 records appended, 0 mended, 4 skipped as "
                                  "stored before, 0 incomplete, 2 listing pages read"),
                  std::string::npos)
            << log_text();
    }
}

TEST_F(UpdateTest, AfterTheSiteAddedProductsExactlyThoseAreAppendedInListingOrder)
{
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        reset();
        settings_.fetch.connections = connections;
        serve_pages("paged.html", {{{"1001", "1002"}, {1}}, {{"1003"}, {0}}});
        update("paged.html");
        ASSERT_EQ(records().size(), 3u);

        // New products at the top, in the middle, on a new last page, and one listed twice
        // more.
        serve_pages("paged.html", {{{"2001", "1001", "1002"}, {1}},
                                   {{"1003", "2002", "1001"}, {0, 2}},
                                   {{"2003"}, {1}}});
        update("paged.html");
        EXPECT_EQ(stored(),
                  (std::vector<std::pair<std::int32_t, std::string>>{{1, "Product 1001"},
                                                                     {2, "Product 1002"},
                                                                     {3, "Product 1003"},
                                                                     {4, "Product 2001"},
                                                                     {5, "Product 2002"},
                                                                     {6, "Product 1001"},
                                                                     {7, "Product 2003"}}));
        EXPECT_FALSE(std::filesystem::exists(working("html/8.htm")));
    }
}

TEST_F(UpdateTest, OnlyTheRecordsOfTheSameAddressAreMatched)
{
    serve_pages("first.html", {{{"1001", "1002"}, {}}});
    serve_pages("second.html", {{{"1002", "1003"}, {}}});
    settings_.all_pages = false;
    serve(listing_page_path("first.html", 1), sample_file("tools.html?page_=1"));
    serve(listing_page_path("second.html", 1), sample_file("tools.html?page_=1"));
    update("first.html");
    update("second.html");
    update("first.html");
    EXPECT_EQ(stored(), (std::vector<std::pair<std::int32_t, std::string>>{{1, "Product 1001"},
                                                                           {2, "Product 1002"},
                                                                           {3, "Product 1002"},
                                                                           {4, "Product 1003"}}));
}

TEST_F(UpdateTest, WithoutTheOptionEveryRunStoresEveryRowAgain)
{
    serve_pages("paged.html", {{{"1001"}, {1}}, {{"1002"}, {0}}});
    update("paged.html");
    settings_.update = false;
    update("paged.html");
    EXPECT_EQ(records().size(), 4u);
    EXPECT_TRUE(fetched_a_product());
}
