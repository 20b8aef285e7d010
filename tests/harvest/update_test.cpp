// Harvests that keep a folder current: a listing row that a run of the same address stored
// before is neither fetched nor stored again, and only new products are appended; a record
// stored incomplete (a fetch that broke off, or that a stop cut) is mended in place.

#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/listing_pages.h"
#include "support/paged_listings.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;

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

namespace {

// The folder a harvest without faults leaves, for the mended one to equal.
class MendTest : public UpdateTest {
protected:
    MendTest() { serve_pages("paged.html", pages_); }

    Harvested fault_free(int connections)
    {
        reset();
        settings_.fetch.connections = connections;
        update("paged.html");
        return harvested_in(work_);
    }

    // Faults on the first harvest only: a picture and a product page cut short (records 2 and
    // 3), and unless `first_page_only` a picture that stalls past the receive time-out and a
    // page answered 503 (records 4 and 5).
    void serve_faults_once(bool first_page_only = false)
    {
        Reply cut_picture;
        cut_picture.body = sample_file("jpg_zoom/1002.jpg");
        cut_picture.close_after = 100;
        serve_fault("jpg_zoom/1002.jpg", cut_picture, 1);
        Reply cut_page;
        cut_page.body = sample_file("descr/1003.html");
        cut_page.close_after = 300;
        serve_fault("descr/1003.html", cut_page, 1);
        if (first_page_only)
            return;
        Reply stalled;
        stalled.body = sample_file("jpg/2001.jpg");
        stalled.close_after = 50;
        stalled.stall = std::chrono::seconds(3);
        serve_fault("jpg/2001.jpg", stalled, 1);
        Reply unavailable;
        unavailable.status = 503;
        unavailable.body = "busy";
        serve_fault("descr/2002.html", unavailable, 1);
    }

    // The bytes the site answers `path` with: a listing page of paged.html or a file of the
    // sample catalogue.
    std::string body_of(const std::string& path) const
    {
        const std::vector<ByteString> listings = paged_category("paged.html", "Paged", pages_);
        for (std::size_t k = 0; k < listings.size(); ++k)
            if (path == listing_page_path("paged.html", std::int32_t(k)))
                return listings[k];
        return sample_file(path);
    }

    // Serves `path` in pieces that take `time` to come whole, one each 50 ms.
    void serve_dripping(const std::string& path, std::chrono::milliseconds time)
    {
        Reply drip;
        drip.body = body_of(path);
        drip.pace = 50ms;
        drip.drip = drip.body.size() / static_cast<std::size_t>(time / drip.pace) + 1;
        serve(path, drip);
    }

    // Asks for a stop, as a click would, at the first moment the window handles its input with
    // `row` rows shown and the request of `path` come to the server: during that transfer, while
    // a slow transfer or the rows ahead let the window see its input. Notes when.
    void stop_during(int row, const std::string& path)
    {
        stop_asked_.reset();
        auto ask = [this, row, target = site_address(path)] {
            if (stop_asked_ || host_.count(HostEvent::Kind::status_text) < row
                || !server_.wait_for_target(target, 0ms))
                return;
            host_.stop = true;
            stop_asked_ = std::chrono::steady_clock::now();
        };
        host_.on_input = [ask](int) { ask(); };
        host_.on_transfer_input = ask;
    }

    std::vector<std::string> run_states() const
    {
        std::vector<std::string> states;
        for (const Row& row : TestDatabase(working("zevaro.mdb"))
                                  .rows("SELECT state FROM harvester_runs ORDER BY id"))
            states.push_back(row.at(0).value_or("NULL"));
        return states;
    }

    // A stop against a page that drips, as the rows of the table say, then the next run
    // against a prompt site.
    struct StopCase {
        const char* what;
        int connections;
        std::string dripping; // the path whose answer drips
        std::chrono::milliseconds drip_time;
        std::chrono::milliseconds after_stop;
        int row;     // the rows shown at least when the stop is asked for
        bool update; // both runs keep the folder current; else the second resumes the first
        std::vector<std::string> faults; // noted in the journal after the stop
    };
    void stop_and_mend(const StopCase& c);

    std::optional<std::chrono::steady_clock::time_point> stop_asked_;

    // What the journal says of each record's fetches, in the order of the numbers.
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

    const std::vector<PagedListing> pages_ = {{{"1001", "1002", "1003"}, {1}},
                                              {{"2001", "2002"}, {0}}};
};

void MendTest::stop_and_mend(const StopCase& c)
{
    SCOPED_TRACE(c.what);
    const Harvested expected = fault_free(c.connections);

    reset();
    settings_.update = c.update;
    settings_.fetch.timeouts.after_stop = c.after_stop;
    serve_dripping(c.dripping, c.drip_time);
    stop_during(c.row, c.dripping);
    ASSERT_EQ(run(site_address("paged.html")), RunEnd::program_ends);
    const auto ended = std::chrono::steady_clock::now();

    ASSERT_TRUE(stop_asked_);
    // Well within the minute the answer would take, and past the grace only by what storing
    // the record in hand and the run's end take.
    EXPECT_LT(ended - *stop_asked_, c.after_stop + 10s);
    EXPECT_EQ(faults(), c.faults);
    EXPECT_EQ(run_states(), std::vector<std::string>{"stopped"});
    if (c.dripping.starts_with("descr/")) {
        const std::string page = body_of(c.dripping);
        const std::string copy = read_file(working("html/" + std::to_string(c.row) + ".htm"));
        if (c.faults.back() == std::to_string(c.row) + " - -") {
            EXPECT_EQ(copy, page);
        } else {
            // What came, a beginning of the page, its last line ended as a copy's lines are.
            ASSERT_TRUE(copy.ends_with("\r\n"));
            const std::string came = copy.substr(0, copy.size() - 2);
            EXPECT_GT(came.size(), 0u);
            EXPECT_LT(came.size(), page.size());
            EXPECT_TRUE(page.starts_with(came));
        }
    }

    // The site answers at once again: the next run mends what the stop cut, and goes on.
    serve(c.dripping, body_of(c.dripping));
    host_.reset();
    host_.resume = true;
    ASSERT_EQ(run(site_address("paged.html")), RunEnd::returned);
    EXPECT_EQ(harvested_in(work_), expected);
    EXPECT_EQ(faults(), (std::vector<std::string>{"1 - -", "2 - -", "3 - -", "4 - -", "5 - -"}));
    settings_.fetch.timeouts.after_stop = page_fetcher::Timeouts{}.after_stop;
}

} // namespace

TEST_F(MendTest, TheJournalNotesWhatCameWholeAndAnUpdateMendsTheRestToAFaultFreeHarvest)
{
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        const Harvested expected = fault_free(connections);

        reset();
        serve_faults_once();
        update("paged.html");
        ASSERT_EQ(records().size(), 5u);
        EXPECT_NE(harvested_in(work_), expected);
        const std::vector<std::string> noted = faults();
        ASSERT_EQ(noted.size(), 5u);
        EXPECT_EQ(noted[0], "1 - -");
        EXPECT_EQ(noted[1].substr(0, 21), "2 - broke off after 1");
        EXPECT_EQ(noted[2].substr(0, 21), "3 broke off after 300");
        EXPECT_EQ(noted[3].substr(0, 4), "4 - ");
        EXPECT_NE(noted[3], "4 - -");
        EXPECT_EQ(noted[4], "5 HTTP 503 -");

        // The same folder kept current: the incomplete records are fetched again, in place.
        update("paged.html");
        EXPECT_EQ(harvested_in(work_), expected);
        EXPECT_EQ(faults(),
                  (std::vector<std::string>{"1 - -", "2 - -", "3 - -", "4 - -", "5 - -"}));
        EXPECT_NE(log_text().find("run summary: 0 records appended, 4 mended, 1 skipped as "
                                  "stored before, 0 incomplete"),
                  std::string::npos)
            << log_text();
        // Nothing of the mending is left beside the files.
        for (const auto& [file, bytes] : harvested_in(work_).files)
            EXPECT_EQ(file.find(".mend-"), std::string::npos) << file;
    }
}

TEST_F(MendTest, AResumedRunMendsWhatTheStoppedOneLeftIncomplete)
{
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        const Harvested expected = fault_free(connections);

        reset();
        settings_.update = false;
        serve_faults_once(true);
        host_.on_input = [this](int) {
            host_.stop = host_.count(HostEvent::Kind::status_text) >= 3;
        };
        ASSERT_EQ(run(site_address("paged.html")), RunEnd::program_ends);
        ASSERT_EQ(records().size(), 3u);

        host_.reset();
        host_.resume = true;
        ASSERT_EQ(run(site_address("paged.html")), RunEnd::returned);
        EXPECT_EQ(harvested_in(work_), expected);
    }
}

TEST_F(MendTest, AStopCutsTheTransferInHandFiveSecondsAfterItAndTheNextRunMendsTheRecord)
{
    // A product page that would take a minute to come.
    const std::vector<StopCase> cases = {
        {"one connection, then a resume",
         1,
         "descr/1002.html",
         60s,
         5s,
         2,
         false,
         {"1 - -", "2 cut by a stop cut by a stop"}},
        {"eight connections, then an update",
         8,
         "descr/1002.html",
         60s,
         5s,
         2,
         true,
         {"1 - -", "2 cut by a stop cut by a stop"}},
    };
    for (const StopCase& c : cases)
        stop_and_mend(c);
}

TEST_F(MendTest, AStopCutsWhicheverFetchIsInHandAndKeepsOneThatEndsInTime)
{
    // A short grace, so that the cases take little time; the rule is that of five seconds.
    // One case to a line or two: clang-format would give each field of a case that holds a
    // list a line of its own.
    // clang-format off
    const std::vector<StopCase> cases = {
        {"a picture, one connection, then an update",
         1, "jpg_zoom/1002.jpg", 60s, 300ms, 2, true, {"1 - -", "2 - cut by a stop"}},
        {"a picture, eight connections, then a resume",
         8, "jpg_zoom/1002.jpg", 60s, 300ms, 2, false, {"1 - -", "2 - cut by a stop"}},
        // The run ends as stopped with the rows it stored, and the resume reads the page again.
        {"the second listing page, one connection",
         1, listing_page_path("paged.html", 1), 60s, 300ms, 3, false, {"1 - -", "2 - -", "3 - -"}},
        // Asked for beside the first row's fetches, which come whole within the grace while the
        // listing page still drips.
        {"the second listing page, read ahead over eight connections",
         8, listing_page_path("paged.html", 1), 60s, 300ms, 0, false, {"1 - -"}},
        {"a product page that comes whole within the grace",
         1, "descr/1002.html", 3s, 5s, 2, false, {"1 - -", "2 - -"}},
    };
    // clang-format on
    for (const StopCase& c : cases)
        stop_and_mend(c);
}

TEST_F(MendTest, ARecordTheSiteStillCannotGiveIsRewrittenTheSameAndStaysIncomplete)
{
    serve("descr/1003.html", "gone", 404);
    update("paged.html");
    const Harvested first = harvested_in(work_);
    ASSERT_EQ(first.records.size(), 5u);

    update("paged.html");
    EXPECT_EQ(harvested_in(work_), first);
    EXPECT_EQ(faults()[2], "3 HTTP 404 -");
    // Counted once, as still incomplete, not also as mended.
    EXPECT_NE(log_text().find("run summary: 0 records appended, 0 mended, 1 still incomplete "
                              "(number 3), 4 skipped as stored before, 0 incomplete"),
              std::string::npos)
        << log_text();
}

TEST_F(MendTest, AnUpdateMendsTheRecordsWhoseFilesWereCutOrLostSince)
{
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        const Harvested expected = fault_free(connections);
        // As a power cut leaves files whose bytes never reached the disk: cut to nothing, or
        // gone.
        std::filesystem::resize_file(working("html/2.htm"), 0);
        std::filesystem::remove(working("images/00000004.jpg"));

        update("paged.html");
        EXPECT_EQ(harvested_in(work_), expected);
        EXPECT_NE(log_text().find("run summary: 0 records appended, 2 mended, 3 skipped as "
                                  "stored before"),
                  std::string::npos)
            << log_text();
    }
}

namespace {

// A fault of one fetch of the harvest that first stores the records, or of the update after it.
struct FetchFault {
    std::string path; // empty for none
    int status = 200;
    std::size_t close_after = std::numeric_limits<std::size_t>::max();
};

} // namespace

// A record fetched again is rewritten only with what is no worse, file by file, than what it
// holds: a fetch that came whole, or, for a file that had not come whole either, one that
// brought no fewer bytes. Otherwise the record and its files and journal entry stay as they
// were, and the summary counts it as still incomplete.
TEST_F(MendTest, AMendNeverMakesARecordWorse)
{
    enum class Outcome { kept, rewritten, mended };
    struct Case {
        const char* what;
        FetchFault first;
        FetchFault again;
        bool cut_since; // the record's page copy cut on the disk before the update
        Outcome outcome;
    };
    // clang-format off: one case a line reads as a table.
    const std::vector<Case> cases = {
        {"good texts and a cut picture, the page now 404",
         {"jpg_zoom/1002.jpg", 200, 100},
         {"descr/1002.html", 404},
         false,
         Outcome::kept},
        {"a whole record whose page copy was cut since, the page now 404",
         {},
         {"descr/1002.html", 404},
         true,
         Outcome::kept},
        {"a page cut again, shorter than before",
         {"descr/1002.html", 200, 600},
         {"descr/1002.html", 200, 300},
         false,
         Outcome::kept},
        {"a page cut again, longer than before",
         {"descr/1002.html", 200, 300},
         {"descr/1002.html", 200, 600},
         false,
         Outcome::rewritten},
        {"a page answered 404 before, now whole",
         {"descr/1002.html", 404},
         {},
         false,
         Outcome::mended},
        {"a cut picture, now whole", {"jpg_zoom/1002.jpg", 200, 100}, {}, false, Outcome::mended},
    };
    // clang-format on
    const auto serve_once = [this](const FetchFault& fault) {
        if (fault.path.empty())
            return;
        Reply reply;
        reply.status = fault.status;
        reply.body = fault.status == 200 ? sample_file(fault.path) : "gone";
        reply.close_after = fault.close_after;
        serve_fault(fault.path, reply, 1);
    };
    const auto journal = [this] {
        return TestDatabase(working("zevaro.mdb"))
            .rows("SELECT * FROM harvester_run_records ORDER BY rowid");
    };
    for (const int connections : {1, 8})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(connections) + " connections");
            const Harvested expected = fault_free(connections);
            reset();
            serve_once(c.first);
            update("paged.html");
            ASSERT_EQ(records().size(), 5u);
            if (c.cut_since)
                std::filesystem::resize_file(working("html/2.htm"), 100);
            const Harvested before = harvested_in(work_);
            const std::vector<Row> entries_before = journal();

            // The log of the update alone.
            std::filesystem::remove(log_folder_.path() / "harvester.log");
            serve_once(c.again);
            update("paged.html");

            const Harvested after = harvested_in(work_);
            for (const auto& [file, bytes] : after.files)
                EXPECT_EQ(file.find(".mend-"), std::string::npos) << file;
            std::string counted;
            switch (c.outcome) {
            case Outcome::kept:
                EXPECT_EQ(after, before);
                EXPECT_EQ(journal(), entries_before);
                EXPECT_NE(log_text().find("record 2 left as it was, still incomplete"),
                          std::string::npos)
                    << log_text();
                counted = "0 mended, 1 still incomplete (number 2), 4 skipped";
                break;
            case Outcome::rewritten:
                EXPECT_NE(after, before);
                EXPECT_NE(after, expected);
                EXPECT_GT(after.files.at("html/2.htm").size(),
                          before.files.at("html/2.htm").size());
                EXPECT_EQ(faults()[1].substr(0, 21), "2 broke off after 600");
                counted = "0 mended, 1 still incomplete (number 2), 4 skipped";
                break;
            case Outcome::mended:
                EXPECT_EQ(after, expected);
                EXPECT_EQ(faults()[1], "2 - -");
                counted = "1 mended, 4 skipped";
                break;
            }
            EXPECT_NE(log_text().find("run summary: 0 records appended, " + counted
                                      + " as stored before, 0 incomplete"),
                      std::string::npos)
                << log_text();
        }
}
