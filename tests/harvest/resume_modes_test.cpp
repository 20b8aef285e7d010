// The program's --resume where it meets a normal end, an update and the journal's "last": a
// run, address list or batch that ended normally is not harvested again, an update killed or
// stopped goes on as an update, the last run and batch give what they appended and mended, and
// a continued batch mends the records of the categories it passes over. The built program runs
// as a child process against the sample catalogue.

#include "support/csv_reader.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/listing_pages.h"
#include "support/paged_listings.h"
#include "support/program_run.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A category whose site added four products between a harvest and an update, and one that
// stayed as it was.
const std::vector<std::string> growing_before = {"1001", "1002", "1003", "1004", "1005", "1006"};
const std::vector<std::string> growing_after = {"2001", "1001", "1002", "2002", "1003",
                                                "1004", "2003", "1005", "1006", "2004"};
const std::vector<std::string> other_products = {"1007", "2005", "2006"};

class ResumeModesTest : public HarvestTest {
protected:
    ResumeModesTest() : HarvestTest(store_schema(), {20s, 20s})
    {
        growing_ = site_address("growing.html");
        other_ = site_address("other.html");
        serve_category("other.html", listing_page("Other", sample_rows(other_products)));
        list_ = (folder_.path() / "list.txt").string();
        write_file(list_, growing_ + "\n" + other_ + "\n");
    }

    ProgramOutcome harvester(const std::vector<std::string>& arguments)
    {
        return run_program(HARVESTER_PROGRAM, arguments, folder_.path());
    }

    void serve_growing(const std::vector<std::string>& products)
    {
        serve_category("growing.html", listing_page("Growing", sample_rows(products)));
    }

    // The product page of `product` answers after `pause` (0 for at once).
    void pace_product(const std::string& product, std::chrono::milliseconds pause)
    {
        Reply reply;
        reply.body = sample_file("descr/" + product + ".html");
        reply.stall = pause;
        serve("descr/" + product + ".html", reply);
    }

    // The categories as their site had them first, harvested by runs of this process.
    void harvest_before()
    {
        serve_growing(growing_before);
        for (const std::string& address : {growing_, other_})
            EXPECT_EQ(run(address), RunEnd::returned) << address;
    }

    // The numbers of the records an export of `limit` ("--run" or "--batch") gives.
    std::vector<std::string> exported_numbers(const std::string& limit)
    {
        const ProgramOutcome exported = harvester({"--export", "csv", limit, "last"});
        EXPECT_EQ(exported.exit_code, 0) << exported.err;
        std::vector<std::string> numbers;
        const std::vector<std::vector<std::string>> rows = read_csv(exported.out);
        for (std::size_t i = 1; i < rows.size(); ++i)
            numbers.push_back(rows[i].at(0));
        return numbers;
    }

    std::string journal_value(const std::string& sql)
    {
        return TestDatabase(working("zevaro.mdb")).value(sql).value_or("NULL");
    }

    std::string growing_, other_, list_;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(ResumeModesTest, AResumeOfWhatEndedNormallyFetchesAndStoresNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string ended;   // what the message names
        std::string journal; // the table whose last entry ended
    };
    const std::vector<Case> cases = {
        {"a list file", {"--batch", list_}, "the last batch over " + list_, "harvester_batches"},
        {"addresses",
         {growing_, other_},
         "the last batch over these addresses",
         "harvester_batches"},
        {"one address", {other_}, "the last run of " + other_, "harvester_runs"},
    };
    serve_growing(growing_before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const ProgramOutcome first = harvester(c.arguments);
        ASSERT_EQ(first.exit_code, 0) << first.err;
        const Harvested before = harvested_in(work_);
        ASSERT_FALSE(before.records.empty());
        const std::string ended =
            journal_value("SELECT ended FROM " + c.journal + " ORDER BY id DESC LIMIT 1");
        server_.forget_requests();

        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), "--resume");
        const ProgramOutcome resumed = harvester(arguments);
        EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
        EXPECT_EQ(server_.targets(), std::vector<std::string>{});
        EXPECT_EQ(harvested_in(work_), before);
        EXPECT_EQ(resumed.out, "");
        EXPECT_EQ(resumed.err, "harvester: nothing to continue: " + c.ended + " ended normally at "
                                   + ended
                                   + "; --update keeps the folder current with its categories\n");
        EXPECT_TRUE(contains(read_file(working("harvester.log")),
                             "nothing to continue: " + c.ended + " ended normally at " + ended));
    }
}

TEST_F(ResumeModesTest, AKilledOrStoppedUpdateGoesOnAsAnUpdateAndStoresNothingTwice)
{
    // One uninterrupted harvest of both categories, then one update of both.
    reset();
    harvest_before();
    serve_growing(growing_after);
    settings_.update = true;
    for (const std::string& address : {growing_, other_})
        EXPECT_EQ(run(address), RunEnd::returned);
    settings_.update = false;
    const Harvested expected = harvested_in(work_);
    ASSERT_EQ(numbers_of(expected.records),
              (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));

    struct Form {
        const char* what;
        std::vector<std::string> addresses; // or, empty, the list file
    };
    const std::vector<Form> forms = {{"one address", {growing_}},
                                     {"addresses", {growing_, other_}},
                                     {"a list file", {}}};
    for (const int signal : {SIGKILL, SIGINT})
        for (const char* connections : {"1", "8"})
            for (const Form& form : forms) {
                SCOPED_TRACE(std::string(signal == SIGKILL ? "killed" : "stopped") + ", "
                             + connections + " connections, " + form.what);
                reset();
                harvest_before();
                // The new products come one after another, so that the update's first commit
                // (records 10 and 11) comes well before its last two rows, over 8 connections
                // too.
                serve_growing(growing_after);
                pace_product("2002", 1500ms);
                pace_product("2003", 4000ms);
                pace_product("2004", 6000ms);
                std::vector<std::string> places = form.addresses;
                if (places.empty())
                    places = {"--batch", list_};
                std::vector<std::string> update = {"--update", "--connections", connections};
                update.insert(update.end(), places.begin(), places.end());
                {
                    RunningProgram program(HARVESTER_PROGRAM, update, folder_.path());
                    ASSERT_TRUE(program.wait_for_err("\t", 20s)) << program.err();
                    program.send(signal);
                    program.wait();
                }
                ASSERT_GE(records().size(), 10u);
                ASSERT_LT(records().size(), 13u);
                for (const char* product : {"2002", "2003", "2004"})
                    pace_product(product, 0ms);

                // Continued without --update: as the update it was.
                std::vector<std::string> resume = {"--resume", "--connections", connections};
                resume.insert(resume.end(), places.begin(), places.end());
                const ProgramOutcome resumed = harvester(resume);
                EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
                EXPECT_EQ(harvested_in(work_), expected);
            }
}

TEST_F(ResumeModesTest, TheLastRunAndTheLastBatchGiveEveryRecordTheyAppendedOrMended)
{
    // The first batch stores records 3, 5 and 8 incomplete; the update of the same list mends
    // them and appends nothing.
    serve_growing(growing_before);
    Reply unavailable;
    unavailable.status = 503;
    unavailable.body = "busy";
    serve_fault("descr/1003.html", unavailable, 1);
    Reply cut;
    cut.body = sample_file("descr/1005.html");
    cut.close_after = 300;
    serve_fault("descr/1005.html", cut, 1);
    serve_fault("descr/2005.html", unavailable, 1);
    const ProgramOutcome first = harvester({"--retries", "0", "--batch", list_});
    ASSERT_EQ(first.exit_code, 3) << first.err;
    ASSERT_EQ(records().size(), 9u);
    const ProgramOutcome update = harvester({"--update", "--batch", list_});
    ASSERT_EQ(update.exit_code, 0) << update.err;
    ASSERT_EQ(records().size(), 9u);
    ASSERT_EQ(journal_value("SELECT count(*) FROM harvester_run_records WHERE page_fault IS NOT "
                            "NULL OR picture_fault IS NOT NULL"),
              "0");

    struct Case {
        const char* limit;
        std::vector<std::string> numbers;
    };
    // The run that wrote last is the update of other.html; the batch, the update of both.
    const std::vector<Case> cases = {{"--run", {"8"}}, {"--batch", {"3", "5", "8"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(exported_numbers(c.limit), c.numbers);
    }
}

TEST_F(ResumeModesTest, AContinuedBatchMendsTheDamagedRecordsOfTheCategoriesItPassesOver)
{
    const std::string garden = site_address("garden.html");
    write_file(list_, growing_ + "\n" + other_ + "\n" + garden + "\n");
    reset();
    harvest_before();
    EXPECT_EQ(run(garden), RunEnd::returned);
    const Harvested expected = harvested_in(work_);
    ASSERT_EQ(expected.records.size(), 12u);

    // Stopped in its third category, after two that ended normally.
    reset();
    serve_growing(growing_before);
    for (const char* product : {"2001", "2002", "2003"})
        pace_product(product, 1500ms);
    {
        RunningProgram program(HARVESTER_PROGRAM, {"--batch", list_}, folder_.path());
        ASSERT_TRUE(server_.wait_for_target(garden, 20s));
        program.send(SIGINT);
        EXPECT_EQ(program.wait().exit_code, 0);
    }
    ASSERT_EQ(records().size(), 10u);
    for (const char* product : {"2001", "2002", "2003"})
        pace_product(product, 0ms);
    // The page copy of record 2 lost its bytes since, as after a power cut.
    fs::resize_file(working("html/2.htm"), 10);
    server_.forget_requests();

    const ProgramOutcome resumed = harvester({"--resume", "--batch", list_});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(harvested_in(work_), expected);
    const std::vector<std::string> targets = server_.targets();
    const auto asked = [&](const std::string& path) {
        return std::find(targets.begin(), targets.end(), site_address(path)) != targets.end();
    };
    EXPECT_TRUE(asked("growing.html"));
    EXPECT_TRUE(asked("descr/1002.html"));
    EXPECT_FALSE(asked("descr/1001.html"));
    // A category that lost nothing is not fetched at all.
    EXPECT_FALSE(asked("other.html"));
    EXPECT_EQ(journal_value("SELECT count(*) FROM harvester_runs"), "3");
    EXPECT_EQ(journal_value("SELECT group_concat(state) FROM harvester_runs"), "ended,ended,ended");
}
