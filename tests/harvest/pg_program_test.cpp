// The program harvesting into one shared PostgreSQL database: several harvesters on one table,
// and several sharing one batch, each in its own working folder; a harvester killed while it
// holds a line of the batch. The built program runs as child processes against the sample
// catalogue.

#include "support/pg_harvesters.h"
#include "support/scoped_environment.h"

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

class PgProgramTest : public PgHarvestersTest {};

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
    expect_groups_consecutive();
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
    expect_groups_consecutive();
}

// Killed while it holds a line: in its category, or between two lines. Its lease runs out in
// 2 s; the taker, left with no free line, waits for it and takes the line over.
TEST_F(PgProgramTest, TheLineOfAKilledHarvesterIsTakenOverAndResumed)
{
    ScopedEnvironment environment;
    environment.set("HARVESTER_LEASE_SECONDS", "2");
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
