// A catalogue watched over time: under --update a listing row whose values changed since its
// record was stored has its product fetched again and its record rewritten in place with the
// history of what changed; a product no longer listed is noted gone, and back when it is listed
// again; a second update of the unchanged site writes nothing. A refresh asks for the product
// pages and pictures with the validators the site gave, and keeps what comes as a 304.

#include "store/record_change.h"
#include "support/changing_site.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"

#include <gtest/gtest.h>

#include <filesystem>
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
        serve_site_version(
            [this](const std::string& path, Reply reply) {
                served_[path] = reply.body;
                serve(path, std::move(reply));
            },
            "watched.html", version,
            [this](const std::string& path, const std::string& line, Reply reply) {
                server_.serve_with_cookie(site_address(path), line, std::move(reply));
            });
    }

    // The bytes last served at each path of the site.
    std::map<std::string, std::string> served_;

    // The requests of product pages ("/descr/") or pictures ("/jpg/") since the last run began.
    std::vector<SeenRequest> requests_of(const std::string& kind) const
    {
        std::vector<SeenRequest> seen;
        for (const SeenRequest& request : server_.requests())
            if (request.target.find(kind) != std::string::npos)
                seen.push_back(request);
        return seen;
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

namespace {

SiteVersion with_validators(SiteVersion version)
{
    version.validators = true;
    return version;
}

bool asks_conditionally(const SeenRequest& request)
{
    return request.head.find("If-None-Match") != std::string::npos
           || request.head.find("If-Modified-Since") != std::string::npos;
}

// Every file of the working folder, the database's included, by its size, a digest of its bytes
// and the time it was last written: a run that wrote nothing leaves it as it was. Of zevaro.mdb
// only the pages count: an update's start takes transactions that write no page but count in the
// file's change counter (bytes 24 to 27 and 92 to 95 of its header), as before refreshes asked
// conditionally.
std::map<std::string, std::string> written_in(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::string bytes = read_file(entry.path());
        const bool database = entry.path().filename() == "zevaro.mdb";
        if (database && bytes.size() >= 100) {
            bytes.replace(24, 4, 4, '\0');
            bytes.replace(92, 4, 4, '\0');
        }
        files[entry.path().lexically_relative(folder).string()] =
            std::to_string(bytes.size()) + " bytes, " + etag_of(bytes)
            + (database ? std::string()
                        : ", written at "
                              + std::to_string(std::filesystem::last_write_time(entry.path())
                                                   .time_since_epoch()
                                                   .count()));
    }
    return files;
}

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

// On a site that gives no validators a refresh fetches every product page again, and a picture
// only where the page names it under another address: 1003's picture, repainted under the same
// address, is not asked for, 1001's, moved and repainted, is.
TEST_F(ChangesTest, ARefreshRewritesWhatChangedOnTheProductPagesAndASecondOneNothing)
{
    SiteVersion moved = second_version;
    moved.page_pictures_moved = {"1001"};
    moved.pictures_changed.insert("1001");
    std::map<std::string, StoredRecord> fresh = fresh_harvest_of(moved);
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        reset();
        settings_.fetch.connections = connections;
        serve_version(first_version);
        harvest(false);

        serve_version(moved);
        settings_.refresh = true;
        harvest(true);
        std::vector<std::string> pictures_asked;
        for (const SeenRequest& request : requests_of("/jpg/")) {
            pictures_asked.push_back(request.target.substr(request.target.find("/jpg/")));
            EXPECT_FALSE(asks_conditionally(request)) << request.head;
        }
        EXPECT_EQ(pictures_asked,
                  (std::vector<std::string>{"/jpg/1001-moved.jpg", "/jpg/2001.jpg"}));
        EXPECT_EQ(requests_of("/descr/").size(), 4u);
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
        EXPECT_EQ(read_file(work_ / picture_file(1)), sample_file("jpg/1001.jpg") + "repainted");
        EXPECT_EQ(read_file(work_ / picture_file(3)), sample_file("jpg/1003.jpg"));
        EXPECT_EQ(outline_of(history()),
                  (std::vector<std::string>{"1 changed summary", "1 changed picture",
                                            "2 changed page_text", "5 appended", "4 gone"}));
        const ChangeLine picture = history()[1];
        ASSERT_TRUE(picture.old_value && picture.new_value);
        EXPECT_EQ(picture.old_value->substr(0, picture.old_value->find(' ')),
                  std::to_string(sample_file("jpg/1001.jpg").size()));
        EXPECT_NE(picture.old_value, picture.new_value);
        EXPECT_NE(log_text().find("run summary: 1 record appended, 0 mended, 2 changed, 1 gone, "
                                  "1 skipped as stored before"),
                  std::string::npos)
            << log_text();

        // The unchanged site: every product page asked for again, no picture, nothing written.
        const auto before = written_in(work_);
        harvest(true);
        EXPECT_EQ(written_in(work_), before);
        EXPECT_EQ(requests_of("/descr/").size(), 4u);
        EXPECT_TRUE(requests_of("/jpg/").empty());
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

// On a site that gives validators a refresh asks with the ones the journal kept: what changed
// comes whole under a new ETag and is rewritten, and a second refresh of the unchanged site gets
// only 304s, for every product page and picture, and writes nothing at all.
TEST_F(ChangesTest, ARefreshAsksWithTheValidatorsKeptAndKeepsWhatComesAs304)
{
    std::map<std::string, StoredRecord> fresh = fresh_harvest_of(with_validators(second_version));
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        reset();
        settings_.fetch.connections = connections;
        serve_version(with_validators(first_version));
        harvest(false);

        serve_version(with_validators(second_version));
        settings_.refresh = true;
        harvest(true);
        // 1001 to 1003 asked again with their first answers' ETags; the new 2001 without.
        for (const std::string kind : {"/descr/", "/jpg/"})
            for (const SeenRequest& request : requests_of(kind)) {
                SCOPED_TRACE(request.target);
                EXPECT_EQ(asks_conditionally(request),
                          request.target.find("2001") == std::string::npos);
            }
        const std::vector<StoredRecord> refreshed = records();
        ASSERT_EQ(refreshed.size(), 5u);
        const std::vector<std::string> names = {"Product 1001", "Product 1002", "Product 1003",
                                                "Product 2001"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const std::int32_t number = i == 3 ? 5 : std::int32_t(i + 1);
            EXPECT_EQ(refreshed[std::size_t(number - 1)], at_number(fresh.at(names[i]), number));
        }
        EXPECT_EQ(read_file(work_ / picture_file(3)), sample_file("jpg/1003.jpg") + "repainted");
        EXPECT_EQ(outline_of(history()),
                  (std::vector<std::string>{"1 changed summary", "2 changed page_text",
                                            "3 changed picture", "5 appended", "4 gone"}));

        // Unchanged since: each product page and picture is asked for with the ETag of the bytes
        // served, which the site answers with a 304, and nothing is written.
        const auto before = written_in(work_);
        harvest(true);
        EXPECT_EQ(written_in(work_), before);
        for (const std::string kind : {"/descr/", "/jpg/"}) {
            const std::vector<SeenRequest> asked = requests_of(kind);
            // 1002's page names a picture of the sample site, which gives no validators: with its
            // address unchanged it is not asked for.
            EXPECT_EQ(asked.size(), kind == "/descr/" ? 4u : 3u) << kind;
            for (const SeenRequest& request : asked) {
                SCOPED_TRACE(request.target);
                const std::string path = request.target.substr(request.target.find(kind) + 1);
                EXPECT_NE(request.head.find("If-None-Match: " + etag_of(served_.at(path)) + "\r\n"),
                          std::string::npos)
                    << request.head;
                EXPECT_NE(request.head.find("If-Modified-Since: "), std::string::npos);
            }
        }
        EXPECT_EQ(history().size(), 5u);
        EXPECT_NE(log_text().find("run summary: 0 records appended, 0 mended, 4 skipped as "
                                  "stored before"),
                  std::string::npos)
            << log_text();
        settings_.refresh = false;
    }
}

// Without --refresh nothing is asked conditionally, even of a site that gives validators: the
// harvest and the update that fetches a changed row again send the requests they always sent.
TEST_F(ChangesTest, OnlyARefreshAsksConditionally)
{
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        reset();
        settings_.fetch.connections = connections;
        serve_version(with_validators(first_version));
        harvest(false);
        for (const SeenRequest& request : server_.requests())
            EXPECT_FALSE(asks_conditionally(request)) << request.head;

        serve_version(with_validators(second_version));
        harvest(true);
        EXPECT_EQ(outline_of(history()),
                  (std::vector<std::string>{"1 changed summary", "5 appended", "4 gone"}));
        EXPECT_FALSE(requests_of("/descr/1001.html").empty());
        for (const SeenRequest& request : server_.requests())
            EXPECT_FALSE(asks_conditionally(request)) << request.head;
    }
}
