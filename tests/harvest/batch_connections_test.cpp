// The categories of a batch reuse the connections its first run opened: the site sees at most
// one more connection than a run fetches over for the whole batch, and the batch stores and
// writes what the same categories run one by one store and write.

#include "fetch/page_fetcher.h"
#include "harvest/batch.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/listing_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> products = {"1001", "1002", "1003", "1004", "1005", "1006",
                                           "1007", "2001", "2002", "2003", "2004", "2005"};

// A category of the products from `first` on, listed in order.
ByteString listing_from(std::size_t first)
{
    ByteString rows;
    for (std::size_t i = first; i < products.size(); ++i)
        rows += listing_row("descr/" + products[i] + ".html", "./img/p/" + products[i] + ".jpg",
                            "Product " + products[i], "summary of " + products[i]);
    return listing_page("Long", rows);
}

class BatchConnectionsTest : public HarvestTest {
protected:
    BatchConnectionsTest()
    {
        // The first product page sets a session cookie, with which the others answer with
        // another product's page: a category after it in the batch, which starts at the
        // second product, stores what it stores alone only when its session starts without
        // the cookie.
        serve_category("long.html", listing_from(0));
        serve_category("later.html", listing_from(1));
        Reply first;
        first.body = sample_file("descr/1001.html");
        first.headers = {{"Set-Cookie", "session=7f3a; Path=/"}};
        serve("descr/1001.html", first);
        for (std::size_t i = 1; i < products.size(); ++i) {
            Reply in_session;
            in_session.body = sample_file("descr/" + products[(i + 5) % products.size()] + ".html");
            server_.serve_with_cookie(site_address("descr/" + products[i] + ".html"),
                                      "session=7f3a", in_session);
        }
        for (const char* path :
             {"tools.html", "long.html", "garden.html", "later.html", "lamps.html"})
            addresses_.push_back(site_address(path));
    }

    // What the categories leave run one by one, each with a session of its own, and the
    // connections the site saw for them.
    Harvested run_alone(std::size_t& connections)
    {
        reset();
        const std::size_t before = server_.connections();
        for (const ByteString& address : addresses_)
            run(address);
        connections = server_.connections() - before;
        return harvested_in(work_);
    }

    std::vector<ByteString> addresses_;
};

TEST_F(BatchConnectionsTest, ABatchReusesItsConnectionsAndStoresWhatRunsAloneStore)
{
    enum class Batch { list_file, addresses };
    struct Row {
        const char* name;
        int connections;
        Batch batch;
    };
    const std::vector<Row> rows = {
        {"a list file over 1 connection", 1, Batch::list_file},
        {"a list file over 8 connections", 8, Batch::list_file},
        {"an address list over 8 connections", 8, Batch::addresses},
    };
    const fs::path list = log_folder_ / "categories.txt";
    {
        std::ofstream out(list, std::ios::binary);
        for (const ByteString& address : addresses_)
            out << address << "\n";
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings_.fetch.connections = row.connections;
        std::size_t alone_connections = 0;
        const Harvested alone = run_alone(alone_connections);
        // Runs alone open their own connections each.
        EXPECT_GT(alone_connections, static_cast<std::size_t>(row.connections + 1));

        reset();
        const std::size_t before = server_.connections();
        ProductStore store;
        const RunEnd end = row.batch == Batch::list_file
                               ? run_batch(host_, store, list.string(), settings_)
                               : run_address_batch(host_, store, addresses_, settings_);
        EXPECT_EQ(end, RunEnd::returned);
        EXPECT_LE(server_.connections() - before, static_cast<std::size_t>(row.connections + 1));
        EXPECT_EQ(harvested_in(work_), alone);
    }
}

} // namespace
