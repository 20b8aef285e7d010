// Runs that continue where the address's last run ended: after a stop, after a failure whose
// cause was then removed, over a listing that changed meanwhile. The final table and folders
// are compared with one uninterrupted harvest of the same catalogue.

#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/listing_pages.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
namespace fs = std::filesystem;

namespace {

class ResumeTest : public HarvestTest {
protected:
    // Stops the run right after record `k`: the stop request is seen at row k's input moment
    // and takes effect once that row is stored.
    void stop_after_record(int k)
    {
        host_.on_input = [this, k](int moment) { host_.stop = moment == k; };
    }

    // The harvest of `address` by one run that nothing interrupts; the folder is empty after.
    Harvested uninterrupted(const std::string& address)
    {
        reset();
        EXPECT_EQ(run(address), RunEnd::returned);
        Harvested result = harvested_in(work_);
        reset();
        return result;
    }

    // Runs `address` again, answering the question with `resume`.
    RunEnd run_again(const std::string& address, bool resume)
    {
        host_.reset();
        host_.address = address;
        host_.resume = resume;
        return run(address);
    }

    std::vector<std::string> run_states()
    {
        std::vector<std::string> states;
        for (const Row& row : TestDatabase(working("zevaro.mdb"))
                                  .rows("SELECT state FROM harvester_runs ORDER BY id"))
            states.push_back(row.at(0).value_or("NULL"));
        return states;
    }

    std::vector<ByteString> names() const
    {
        std::vector<ByteString> result;
        for (const StoredRecord& record : records())
            result.push_back(record.name);
        return result;
    }
};

ByteString row_of(const std::string& product, const ByteString& name)
{
    if (product.empty())
        return listing_row("", "./img/p/2001.jpg", name, "no page of its own");
    return listing_row("descr/" + product + ".html", "./img/p/" + product + ".jpg", name,
                       "summary of " + product);
}

} // namespace

TEST_F(ResumeTest, AStoppedOrFailedRunContinuedEndsAsOneUninterruptedHarvest)
{
    const std::string address = site_address("garden.html");
    const Harvested expected = uninterrupted(address);
    ASSERT_EQ(expected.records.size(), 3u);

    struct Case {
        const char* what;
        std::function<void()> interrupt; // set up before the first run
        std::function<void()> mend;      // after it
        const char* first_state;
        std::size_t kept;
    };
    const std::vector<Case> cases = {
        {"stopped after record 1", [&] { stop_after_record(1); }, [] {}, "stopped", 1},
        {"stopped after record 2", [&] { stop_after_record(2); }, [] {}, "stopped", 2},
        {"stopped after the last record", [&] { stop_after_record(3); }, [] {}, "stopped", 3},
        {"failed at the page copy of record 2",
         [&] { fs::create_directory(working("html/2.htm")); },
         [&] { fs::remove(working("html/2.htm")); }, "failed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        host_.address = address;
        c.interrupt();
        try {
            run(address);
        } catch (const std::exception&) {
        }
        ASSERT_EQ(records().size(), c.kept);
        EXPECT_EQ(run_states(), std::vector<std::string>{c.first_state});
        c.mend();

        EXPECT_EQ(run_again(address, true), RunEnd::returned);

        EXPECT_EQ(host_.resume_questions, 1);
        EXPECT_EQ(harvested_in(work_), expected);
        EXPECT_EQ(run_states(), std::vector<std::string>{"ended"});
        EXPECT_NE(log_text().find("run resumed " + address + ", " + std::to_string(c.kept)
                                  + " records stored before"),
                  std::string::npos)
            << log_text();
        EXPECT_NE(log_text().find(std::to_string(c.kept) + " rows skipped as stored before"),
                  std::string::npos);
        EXPECT_EQ(integrity_of(working("zevaro.mdb")), "ok");
    }
}

TEST_F(ResumeTest, AnsweringNoStartsOverAndNormalEndsAskNothing)
{
    const std::string address = site_address("garden.html");

    // A first harvest, and one after a normal end: no question, the whole category each time.
    host_.address = address;
    ASSERT_EQ(run(address), RunEnd::returned);
    ASSERT_EQ(run_again(address, true), RunEnd::returned);
    EXPECT_EQ(host_.resume_questions, 0);
    EXPECT_EQ(numbers_of(records()), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));

    // Stopped, then started over: asked once, and every row is stored again, as without the
    // question.
    reset();
    host_.address = address;
    stop_after_record(1);
    ASSERT_EQ(run(address), RunEnd::program_ends);
    ASSERT_EQ(run_again(address, false), RunEnd::returned);
    EXPECT_EQ(host_.resume_questions, 1);
    EXPECT_EQ(numbers_of(records()), (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(run_states(), (std::vector<std::string>{"stopped", "ended"}));
    EXPECT_EQ(log_text().find("run resumed"), std::string::npos);
}

TEST_F(ResumeTest, RowsAreMatchedByTheirProductAddressOrNameAndSummaryInTheirOrder)
{
    const std::string address = site_address("rows.html");
    // A product listed twice is stored twice; a row without a page is known by its name and
    // summary.
    const ByteString listing =
        listing_page("Rows", row_of("2001", "First") + row_of("", "Pageless")
                                 + row_of("2001", "First again") + row_of("2002", "Second"));
    for (const int k : {1, 2, 3}) {
        SCOPED_TRACE("stopped after record " + std::to_string(k));
        serve_category("rows.html", listing);
        const Harvested expected = uninterrupted(address);
        ASSERT_EQ(expected.records.size(), 4u);

        host_.address = address;
        stop_after_record(k);
        ASSERT_EQ(run(address), RunEnd::program_ends);
        ASSERT_EQ(run_again(address, true), RunEnd::returned);

        EXPECT_EQ(harvested_in(work_), expected);
        reset();
    }
}

TEST_F(ResumeTest, AListingThatChangedMeanwhileStoresItsNewRowsAndPassesOverVanishedOnes)
{
    const std::string address = site_address("changing.html");
    serve_category("changing.html",
                   listing_page("Changing",
                                row_of("2001", "A") + row_of("2002", "B") + row_of("2003", "C")));
    host_.address = address;
    stop_after_record(2);
    ASSERT_EQ(run(address), RunEnd::program_ends);
    ASSERT_EQ(names(), (std::vector<ByteString>{"A", "B"}));

    // A new row at the top, B gone.
    serve_category("changing.html",
                   listing_page("Changing",
                                row_of("2004", "New") + row_of("2001", "A") + row_of("2003", "C")));
    ASSERT_EQ(run_again(address, true), RunEnd::returned);

    EXPECT_EQ(names(), (std::vector<ByteString>{"A", "B", "New", "C"}));
    EXPECT_EQ(numbers_of(records()), (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(read_file(working("html/3.htm")), sample_file("descr/2004.html"));
    EXPECT_EQ(read_file(working("images/00000004.jpg")), sample_file("jpg/2003.jpg"));
    EXPECT_EQ(run_states(), std::vector<std::string>{"ended"});
}

TEST_F(ResumeTest, ARowWithAProductPageIsKnownByThatPageAloneWhateverItsNameAndSummary)
{
    const std::string address = site_address("renamed.html");
    auto row = [](const std::string& product, const ByteString& name, const ByteString& summary) {
        return listing_row("descr/" + product + ".html", "./img/p/" + product + ".jpg", name,
                           summary);
    };
    struct Case {
        const char* what;
        ByteString before; // the listing of the run stopped after its first record
        ByteString after;  // the listing when it is continued
        std::vector<ByteString> names;
        std::string second_page; // the page copy of record 2
    };
    const std::vector<Case> cases = {
        {"another product under the same name and summary",
         row("2001", "Same", "same summary") + row("2003", "C", "c"),
         row("2002", "Same", "same summary") + row("2001", "Same", "same summary")
             + row("2003", "C", "c"),
         {"Same", "Same", "C"},
         "descr/2002.html"},
        {"the same product under another name and summary",
         row("2001", "Old", "old summary") + row("2003", "C", "c"),
         row("2001", "New", "new summary") + row("2003", "C", "c"),
         {"Old", "C"},
         "descr/2003.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        serve_category("renamed.html", listing_page("Renamed", c.before));
        host_.address = address;
        stop_after_record(1);
        ASSERT_EQ(run(address), RunEnd::program_ends);

        serve_category("renamed.html", listing_page("Renamed", c.after));
        ASSERT_EQ(run_again(address, true), RunEnd::returned);
        EXPECT_EQ(names(), c.names);
        EXPECT_EQ(read_file(working("html/2.htm")), sample_file(c.second_page));
    }
}
