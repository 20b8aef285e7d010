// The program harvesting into one shared PostgreSQL database: several harvesters on one table,
// and several sharing one batch, each in its own working folder; a harvester killed while it
// holds a line of the batch. The built program runs as child processes against the sample
// catalogue.

#include "store/postgres/pg_schema.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/pg_test_database.h"
#include "support/program_run.h"
#include "support/test_database.h"
#include "text/cp1251.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> product_pages = {"1001", "1002", "1003", "1004", "1005", "1006",
                                                "1007", "2001", "2002", "2003", "2004", "2005",
                                                "2006", "3001", "3002", "3003"};

// A record as harvesters that number it anyhow store it: everything but its number and the
// picture's name, which follows the number.
using Content = std::tuple<std::string, std::string, std::string, std::string, bool, Value>;

class PgProgramTest : public HarvestTest {
protected:
    PgProgramTest() : HarvestTest(store_schema(), {20s, 20s})
    {
        prepare_database(db_.connection_string());
        addresses_ = {site_address("tools.html"), site_address("garden.html"),
                      site_address("lamps.html")};
        list_ = (folder_.path() / "list.txt").string();
        write_file(list_, addresses_[0] + "\r\n" + addresses_[1] + "\r\n" + addresses_[2] + "\r\n");
    }

    // A working folder of its own for harvester `i`.
    std::string folder_of(int i)
    {
        const fs::path folder = folder_.path() / ("harvester" + std::to_string(i));
        fs::create_directories(folder / "html");
        fs::create_directories(folder / "images");
        return folder.string();
    }

    fs::path output_folder(const std::string& name)
    {
        const fs::path folder = folder_.path() / name;
        fs::create_directories(folder);
        return folder;
    }

    void slow_product_pages(std::chrono::milliseconds pause)
    {
        for (const std::string& page : product_pages) {
            Reply reply;
            reply.body = sample_file("descr/" + page + ".html");
            reply.stall = pause;
            serve("descr/" + page + ".html", reply);
        }
    }

    // The categories harvested once into zevaro.mdb, as the database should hold them.
    std::multiset<Content> uninterrupted()
    {
        reset();
        for (const std::string& address : addresses_)
            EXPECT_EQ(run(address), RunEnd::returned);
        std::multiset<Content> contents;
        for (const StoredRecord& record : records())
            contents.insert(
                {cp1251_to_utf8(record.category), cp1251_to_utf8(record.maker),
                 cp1251_to_utf8(record.name), cp1251_to_utf8(record.summary),
                 !record.image_file.empty(),
                 record.page_text ? Value(cp1251_to_utf8(*record.page_text)) : std::nullopt});
        reset();
        return contents;
    }

    std::multiset<Content> contents_in_database()
    {
        std::multiset<Content> contents;
        for (const Row& row : db_.rows("SELECT Category, Maker, Name, Summary, ImageFile, PageText"
                                       " FROM zevaro_com_base"))
            contents.insert({row[0].value_or(""), row[1].value_or(""), row[2].value_or(""),
                             row[3].value_or(""), !row[4].value_or("").empty(), row[5]});
        return contents;
    }

    // No Number twice, and each picture named by its record's number.
    void expect_numbers_unique()
    {
        std::set<std::string> numbers;
        for (const Row& row : db_.rows("SELECT Number FROM zevaro_com_base"))
            EXPECT_TRUE(numbers.insert(row[0].value_or("NULL")).second)
                << "number " << row[0].value_or("NULL") << " twice";
        for (const Row& row : db_.rows("SELECT count(*) FROM zevaro_com_base WHERE ImageFile <> ''"
                                       " AND ImageFile <> 'images/' || lpad(Number::text, 8, '0')"
                                       " || '.jpg'"))
            EXPECT_EQ(row[0], Value("0"));
    }

    // Each run's records hold consecutive numbers, whichever harvesters ran beside it.
    void expect_categories_consecutive()
    {
        for (const Row& row :
             db_.rows("SELECT run, min(number), max(number), count(*) FROM harvester_run_records"
                      " GROUP BY run"))
            EXPECT_EQ(std::stoll(row[2].value_or("0")) - std::stoll(row[1].value_or("0")) + 1,
                      std::stoll(row[3].value_or("0")))
                << "the records of run " << row[0].value_or("") << " are not consecutive";
    }

    std::vector<std::string> shared(const std::string& folder)
    {
        return {"-C",      folder, "--database",   db_.connection_string(),
                "--batch", list_,  "--share-batch"};
    }

    PgTestDatabase db_;
    std::vector<std::string> addresses_;
    std::string list_;
};

} // namespace

TEST_F(PgProgramTest, ThreeHarvestersSharingABatchHarvestEachCategoryOnceWithNoNumberTwice)
{
    const std::multiset<Content> expected = uninterrupted();
    ASSERT_EQ(expected.size(), 10u);
    // Slow enough that a category takes longer than one commit group waits.
    slow_product_pages(400ms);
    std::vector<std::unique_ptr<RunningProgram>> programs;
    for (int i = 0; i < 3; ++i)
        programs.push_back(
            std::make_unique<RunningProgram>(HARVESTER_PROGRAM, shared(folder_of(i)),
                                             output_folder("output" + std::to_string(i))));
    for (const std::unique_ptr<RunningProgram>& program : programs) {
        const ProgramOutcome outcome = program->wait(120s);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        // The connection string never shows.
        EXPECT_EQ(outcome.err.find(db_.connection_string()), std::string::npos);
    }
    EXPECT_EQ(contents_in_database(), expected);
    expect_numbers_unique();
    expect_categories_consecutive();
    EXPECT_EQ(db_.value("SELECT count(*) FROM harvester_runs"), Value("3"));
}

TEST_F(PgProgramTest, ThreeHarvestersOnOneTableAtOnceNeverStoreANumberTwice)
{
    std::multiset<Content> expected;
    for (int i = 0; i < 3; ++i)
        for (const Content& content : uninterrupted())
            expected.insert(content);
    // Slow enough that a category takes longer than one commit group waits.
    slow_product_pages(400ms);
    std::vector<std::unique_ptr<RunningProgram>> programs;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> arguments = {"-C", folder_of(i), "--database",
                                              db_.connection_string()};
        arguments.insert(arguments.end(), addresses_.begin(), addresses_.end());
        programs.push_back(
            std::make_unique<RunningProgram>(HARVESTER_PROGRAM, arguments,
                                             output_folder("output" + std::to_string(i))));
    }
    for (const std::unique_ptr<RunningProgram>& program : programs) {
        const ProgramOutcome outcome = program->wait(120s);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    }
    EXPECT_EQ(contents_in_database(), expected);
    expect_numbers_unique();
    expect_categories_consecutive();
}

TEST_F(PgProgramTest, TheLineOfAKilledHarvesterIsTakenOverAndResumed)
{
    const std::multiset<Content> expected = uninterrupted();
    slow_product_pages(100ms);
    const std::string folder = folder_of(0);
    {
        RunningProgram killed(HARVESTER_PROGRAM, shared(folder), output_folder("killed"));
        // Killed once it has stored a record, while it holds its line.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (db_.value("SELECT count(*) FROM zevaro_com_base") == Value("0")
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        killed.send(SIGKILL);
        EXPECT_EQ(killed.wait().signal, SIGKILL);
    }
    const std::size_t kept = contents_in_database().size();
    ASSERT_GE(kept, 1u);
    ASSERT_LT(kept, expected.size());

    const ProgramOutcome taker =
        run_program(HARVESTER_PROGRAM, shared(folder), output_folder("taker"));
    EXPECT_EQ(taker.exit_code, 0) << taker.err;
    EXPECT_EQ(contents_in_database(), expected);
    expect_numbers_unique();
    expect_categories_consecutive();
}

TEST_F(PgProgramTest, CopiesOfAListAtTwoPathsShareOneBatchAndANameKeepsTwoApart)
{
    const std::multiset<Content> once = uninterrupted();
    slow_product_pages(100ms);
    struct Case {
        const char* row;
        std::vector<std::string> names; // each harvester's --batch-name, empty for none
        int times;                      // how often each category is stored
    };
    const std::vector<Case> cases = {
        {"no names", {"", ""}, 1},
        {"the same name", {"night", "night"}, 1},
        {"two names", {"night", "day"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        db_.exec("TRUNCATE zevaro_com_base, harvester_batch_names, harvester_batch_lines, "
                 "harvester_run_records, harvester_runs, harvester_batches");
        // The list's bytes in each harvester's own folder, as on two machines.
        std::vector<std::unique_ptr<RunningProgram>> programs;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            fs::remove_all(folder_.path() / ("harvester" + std::to_string(i)));
            const std::string folder = folder_of(static_cast<int>(i));
            const std::string copy = folder + "/categories.txt";
            fs::copy_file(list_, copy, fs::copy_options::overwrite_existing);
            std::vector<std::string> arguments = shared(folder);
            arguments[5] = copy;
            if (!c.names[i].empty())
                arguments.insert(arguments.end(), {"--batch-name", c.names[i]});
            programs.push_back(
                std::make_unique<RunningProgram>(HARVESTER_PROGRAM, arguments,
                                                 output_folder("output" + std::to_string(i))));
        }
        for (const std::unique_ptr<RunningProgram>& program : programs) {
            const ProgramOutcome outcome = program->wait(120s);
            EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        }
        std::multiset<Content> expected;
        for (int time = 0; time < c.times; ++time)
            expected.insert(once.begin(), once.end());
        EXPECT_EQ(contents_in_database(), expected);
        expect_numbers_unique();
        EXPECT_EQ(db_.value("SELECT count(*) FROM harvester_batches"),
                  Value(std::to_string(c.times)));
    }
}
