// A catalogue watched over time: under --update a listing row whose values changed since its
// record was stored has its product fetched again and its record rewritten in place with the
// history of what changed; a product no longer listed is noted gone, and back when it is listed
// again; a second update of the unchanged site writes nothing.

#include "store/record_change.h"
#include "support/changing_site.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// The history lines as "number change column", for comparing what was noted.
std::vector<std::string> outline_of(const std::vector<ChangeLine>& lines)
{
    std::vector<std::string> outline;
    for (const ChangeLine& line : lines)
        outline.push_back(std::to_string(line.number) + " " + name_of(line.change)
                          + (line.column.empty() ? "" : " " + line.column));
    return outline;
}

// A record of a fresh harvest as it stands under another number.
StoredRecord at_number(StoredRecord record, std::int32_t number)
{
    record.number = number;
    record.image_file = picture_file(std::size_t(number));
    return record;
}

const SiteVersion first_version{{{"1001", "1002"}, {"1003", "1004"}}, {}, {}, {}};
// 1001's summary changed, 1002's description and 1003's picture (which an update does not
// see), 1004 left, 2001 came.
const SiteVersion second_version{{{"1001", "1002"}, {"1003", "2001"}},
                                 {"1001"},
                                 {"1002"},
                                 {"1003"}};
// 1004 is back.
const SiteVersion third_version{{{"1001", "1002"}, {"1003", "2001", "1004"}},
                                {"1001"},
                                {"1002"},
                                {"1003"}};

class ChangesTest : public HarvestTest {
protected:
    ChangesTest() { settings_.all_pages = true; }

    void serve_version(const SiteVersion& version)
    {
        serve_site_version([this](const std::string& path,
                                  Reply reply) { serve(path, std::move(reply)); },
                           "watched.html", version);
    }

    void harvest(bool update)
    {
        settings_.update = update;
        server_.forget_requests();
        host_.reset();
        ASSERT_EQ(run(site_address("watched.html")), RunEnd::returned);
    }

    std::vector<ChangeLine> history()
    {
        ProductStore store;
        return store.journal().changes({});
    }

    // The records a fresh harvest of `version` stores, by name.
    std::map<std::string, StoredRecord> fresh_harvest_of(const SiteVersion& version)
    {
        reset();
        serve_version(version);
        harvest(false);
        std::map<std::string, StoredRecord> by_name;
        for (const StoredRecord& record : records())
            by_name[record.name] = record;
        reset();
        return by_name;
    }
};

} // namespace

TEST_F(ChangesTest, AnUpdateRewritesAChangedRowInPlaceNotesGoneAndBackAndAppendsTheNewOne)
{
    std::map<std::string, StoredRecord> fresh = fresh_harvest_of(second_version);
    ASSERT_EQ(fresh.size(), 4u);
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        reset();
        settings_.fetch.connections = connections;
        serve_version(first_version);
        harvest(false);
        ASSERT_EQ(records().size(), 4u);
        EXPECT_TRUE(history().empty()); // a harvest notes no history

        serve_version(second_version);
        harvest(true);
        const std::vector<StoredRecord> updated = records();
        ASSERT_EQ(updated.size(), 5u);
        // Record 1 took the new summary in place; 2001 was appended as 5; 1004 stays.
        EXPECT_EQ(updated[0], at_number(fresh.at("Product 1001"), 1));
        EXPECT_EQ(updated[4], at_number(fresh.at("Product 2001"), 5));
        EXPECT_EQ(updated[3].name, "Product 1004");
        EXPECT_EQ(outline_of(history()),
                  (std::vector<std::string>{"1 changed summary", "5 appended", "4 gone"}));
        const ChangeLine summary_line = history().front();
        EXPECT_EQ(summary_line.old_value, ByteString("summary of 1001"));
        EXPECT_EQ(summary_line.new_value, ByteString(changed_summary("1001")));
        EXPECT_EQ(summary_line.name, "Product 1001");
        EXPECT_EQ(summary_line.address, site_address("descr/1001.html"));
        EXPECT_NE(log_text().find("run summary: 1 record appended, 0 mended, 1 changed, 1 gone, "
                                  "2 skipped as stored before"),
                  std::string::npos)
            << log_text();

        // Nothing changed since: nothing is written, nothing noted, no product asked for.
        const Harvested before = harvested_in(work_);
        harvest(true);
        EXPECT_EQ(harvested_in(work_), before);
        EXPECT_EQ(history().size(), 3u);
        for (const std::string& target : server_.targets())
            EXPECT_EQ(target.find("/descr/"), std::string::npos) << target;

        // 1004 listed again is matched to its record, noted back, not appended.
        serve_version(third_version);
        harvest(true);
        EXPECT_EQ(records().size(), 5u);
        EXPECT_EQ(outline_of(history()),
                  (std::vector<std::string>{"1 changed summary", "5 appended", "4 gone",
                                            "4 back"}));
        harvest(true);
        EXPECT_EQ(history().size(), 4u);
    }
}

TEST_F(ChangesTest, ACategoryNotReadWholeNotesNothingGone)
{
    settings_.fetch.connections = 1;
    serve_version(first_version);
    harvest(false);
    serve_version(second_version);
    settings_.max_pages = 1; // the second page, where 1004 was, is not read
    harvest(true);
    EXPECT_EQ(outline_of(history()), (std::vector<std::string>{"1 changed summary"}));
    EXPECT_EQ(records().size(), 4u);
}

TEST_F(ChangesTest, ARefreshRewritesWhatChangedOnTheProductPagesAndASecondOneNothing)
{
    std::map<std::string, StoredRecord> fresh = fresh_harvest_of(second_version);
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        reset();
        settings_.fetch.connections = connections;
        serve_version(first_version);
        harvest(false);

        serve_version(second_version);
        settings_.refresh = true;
        harvest(true);
        const std::vector<StoredRecord> refreshed = records();
        ASSERT_EQ(refreshed.size(), 5u);
        // Every record still listed holds what a fresh harvest stores, at its own number.
        const std::vector<std::string> names = {"Product 1001", "Product 1002", "Product 1003",
                                                "Product 1004", "Product 2001"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(refreshed[i].name, names[i]);
            if (i != 3) {
                EXPECT_EQ(refreshed[i], at_number(fresh.at(names[i]), std::int32_t(i + 1)));
            }
        }
        EXPECT_EQ(read_file(work_ / picture_file(3)), sample_file("jpg/1003.jpg") + "repainted");
        EXPECT_EQ(outline_of(history()),
                  (std::vector<std::string>{"1 changed summary", "2 changed page_text",
                                            "3 changed picture", "5 appended", "4 gone"}));
        const ChangeLine picture = history()[2];
        ASSERT_TRUE(picture.old_value && picture.new_value);
        EXPECT_EQ(picture.old_value->substr(0, picture.old_value->find(' ')),
                  std::to_string(sample_file("jpg/1003.jpg").size()));
        EXPECT_NE(picture.old_value, picture.new_value);
        EXPECT_NE(log_text().find("run summary: 1 record appended, 0 mended, 3 changed, 1 gone, "
                                  "0 skipped as stored before"),
                  std::string::npos)
            << log_text();

        // The unchanged site: every product asked for again, nothing written.
        const Harvested before = harvested_in(work_);
        harvest(true);
        EXPECT_EQ(harvested_in(work_), before);
        EXPECT_EQ(history().size(), 5u);
        EXPECT_NE(log_text().find("run summary: 0 records appended, 0 mended, 4 skipped as "
                                  "stored before"),
                  std::string::npos)
            << log_text();
        settings_.refresh = false;
    }
}

// A refresh stopped at one moment or another and continued with the resume alone ends as the
// uninterrupted one: the same table, each change rewritten and listed once.
TEST_F(ChangesTest, AStoppedRefreshContinuesAsARefresh)
{
    serve_version(first_version);
    harvest(false);
    serve_version(second_version);
    settings_.refresh = true;
    harvest(true);
    const std::vector<StoredRecord> whole = records();
    const std::vector<std::string> lines = outline_of(history());
    settings_.refresh = false;

    int stops = 0;
    for (const int connections : {1, 8})
        for (const int moment : {1, 3, 5, 8}) {
            SCOPED_TRACE(std::to_string(connections) + " connections, stopped at moment "
                         + std::to_string(moment));
            reset();
            settings_.fetch.connections = connections;
            serve_version(first_version);
            harvest(false);
            serve_version(second_version);
            settings_.update = true;
            settings_.refresh = true;
            host_.reset();
            host_.on_input = [&](int at) {
                if (at == moment)
                    host_.stop = true;
            };
            const RunEnd stopped = run(site_address("watched.html"));
            host_.on_input = nullptr;
            settings_.update = false;
            settings_.refresh = false;
            if (stopped != RunEnd::program_ends)
                continue; // the run ended before that moment came
            ++stops;
            host_.reset();
            host_.resume = true;
            ASSERT_EQ(run(site_address("watched.html")), RunEnd::returned);
            EXPECT_EQ(records(), whole);
            EXPECT_EQ(outline_of(history()), lines);
        }
    EXPECT_GT(stops, 0);
}

// The listing shows a product's picture under another address: an update fetches that product
// again, and takes the picture's new bytes; a move whose picture kept its bytes adds no history,
// and a move seen once is not seen again.
TEST_F(ChangesTest, AnUpdateSeesAListingPictureAddressThatMoved)
{
    SiteVersion moved = first_version;
    moved.listing_pictures_moved = {"1003"};
    moved.pictures_changed = {"1003"};
    SiteVersion moved_again = moved;
    moved_again.listing_pictures_moved.insert("1001");
    const auto products_asked = [this] {
        std::vector<std::string> asked;
        for (const std::string& target : server_.targets())
            if (target.find("/descr/") != std::string::npos)
                asked.push_back(target.substr(target.find("/descr/")));
        return asked;
    };
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        reset();
        settings_.fetch.connections = connections;
        serve_version(first_version);
        harvest(false);

        serve_version(moved);
        harvest(true);
        EXPECT_EQ(outline_of(history()), (std::vector<std::string>{"3 changed picture"}));
        EXPECT_EQ(read_file(work_ / picture_file(3)), sample_file("jpg/1003.jpg") + "repainted");
        EXPECT_EQ(products_asked(), (std::vector<std::string>{"/descr/1003.html"}));

        // Seen once: the next update asks for no product.
        harvest(true);
        EXPECT_TRUE(products_asked().empty());
        EXPECT_EQ(history().size(), 1u);

        serve_version(moved_again);
        harvest(true);
        EXPECT_EQ(products_asked(), (std::vector<std::string>{"/descr/1001.html"}));
        EXPECT_EQ(history().size(), 1u);
        const Harvested before = harvested_in(work_);
        harvest(true);
        EXPECT_TRUE(products_asked().empty());
        EXPECT_EQ(harvested_in(work_), before);
    }
}
