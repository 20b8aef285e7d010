// Harvesters sharing a batch hold its lines by leases, not by transactions left open: a server
// that ends idle transactions, a connection ended from the server's side, a harvester paused
// past its lease, stopped, failed or killed at random never get a category stored twice or a
// number given twice, and whatever was left is resumed by the next taker. The built program
// runs as child processes against the sample catalogue, with leases of 2 s.

#include "support/pg_harvesters.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class PgLeaseTest : public PgHarvestersTest {
protected:
    PgLeaseTest() { environment_.set("HARVESTER_LEASE_SECONDS", "2"); }

    // A harvester sharing the batch in folder `i`, its connections named `name`.
    std::vector<std::string> shared_as(int i, const std::string& name)
    {
        std::vector<std::string> arguments = shared(folder_of(i));
        arguments[3] = db_.named_connection(name);
        return arguments;
    }

    // Waits, a bounded time, until no line's lease holds by the server's clock.
    bool leases_ran_out()
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (db_.value("SELECT count(*) FROM harvester_batch_lines WHERE lease_expires > "
                         "clock_timestamp()")
               != Value("0")) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // One more harvester, once every lease ran out, takes what is left of the batch, if
    // anything is: after the batch's end the same list would start a new one.
    void finish_batch(const std::string& output)
    {
        ASSERT_TRUE(leases_ran_out());
        if (db_.value("SELECT count(*) FROM harvester_batch_lines WHERE NOT done") == Value("0"))
            return;
        const ProgramOutcome last =
            run_program(HARVESTER_PROGRAM, shared(folder_of(9)), output_folder(output));
        EXPECT_EQ(last.exit_code, 0) << last.err;
    }

    // Every category once, as one uninterrupted harvest stores it, no number twice, and every
    // line done.
    void expect_harvested_once(const std::multiset<Content>& expected)
    {
        EXPECT_EQ(contents_in_database(), expected);
        expect_numbers_unique();
        expect_groups_consecutive();
        EXPECT_EQ(db_.value("SELECT count(*) FROM harvester_batch_lines WHERE NOT done"),
                  Value("0"));
        EXPECT_EQ(db_.value("SELECT count(*) FROM harvester_runs"), Value("3"));
    }

    void start_over()
    {
        db_.exec("TRUNCATE zevaro_com_base, harvester_batch_names, harvester_batch_lines, "
                 "harvester_run_records, harvester_runs, harvester_batches");
        for (int i = 0; i < 10; ++i)
            fs::remove_all(folder_.path() / ("harvester" + std::to_string(i)));
    }

    ScopedEnvironment environment_;
};

} // namespace

TEST_F(PgLeaseTest, ThreeHarvestersShareABatchUnderAServerThatEndsTransactionsIdleFor2s)
{
    const std::multiset<Content> expected = uninterrupted();
    db_.exec("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET "
             "idle_in_transaction_session_timeout = ''2s''', current_database()); END $$");
    // A category takes longer than the server lets a transaction idle.
    slow_product_pages(600ms);
    std::vector<std::unique_ptr<RunningProgram>> programs;
    for (int i = 0; i < 3; ++i)
        programs.push_back(
            std::make_unique<RunningProgram>(HARVESTER_PROGRAM, shared(folder_of(i)),
                                             output_folder("output" + std::to_string(i))));
    for (const std::unique_ptr<RunningProgram>& program : programs) {
        const ProgramOutcome outcome = program->wait(120s);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    }
    expect_harvested_once(expected);
}

TEST_F(PgLeaseTest, EachOfAHarvestersConnectionsEndedInTurnStoresNoCategoryTwice)
{
    const std::multiset<Content> expected = uninterrupted();
    slow_product_pages(400ms);
    // The store's, the journal's, the batch's and the lease renewal's.
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("connection " + std::to_string(k));
        start_over();
        const std::string name = "victim" + std::to_string(k);
        RunningProgram victim(HARVESTER_PROGRAM, shared_as(0, name),
                              output_folder("victim" + std::to_string(k)));
        // In the middle of the first category, once the lease was renewed.
        ASSERT_TRUE(wait_for_records(1));
        std::vector<Row> pids;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while ((pids = db_.rows("SELECT pid FROM pg_stat_activity WHERE application_name = '" + name
                                + "' ORDER BY backend_start"))
                       .size()
                   < 4
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(pids.size(), 4u);
        db_.value("SELECT pg_terminate_backend(" + pids[static_cast<std::size_t>(k)][0].value()
                  + ")");
        const ProgramOutcome outcome = victim.wait(120s);
        EXPECT_EQ(outcome.signal, 0);
        finish_batch("last" + std::to_string(k));
        expect_harvested_once(expected);
    }
}

TEST_F(PgLeaseTest, AHarvesterPausedPastItsLeaseLosesItsLineAndStoresNothingTwice)
{
    const std::multiset<Content> expected = uninterrupted();
    slow_product_pages(400ms);
    RunningProgram paused(HARVESTER_PROGRAM, shared_as(0, "paused"), output_folder("paused"));
    ASSERT_TRUE(wait_for_records(1));
    // Paused while it fetches, not inside a commit, which would hold the numbers' lock.
    bool between_commits = false;
    for (int attempt = 0; attempt < 200 && !between_commits; ++attempt) {
        paused.send(SIGSTOP);
        between_commits = db_.value("SELECT count(*) FROM pg_stat_activity WHERE "
                                    "application_name = 'paused' AND xact_start IS NOT NULL")
                          == Value("0");
        if (!between_commits) {
            paused.send(SIGCONT);
            std::this_thread::sleep_for(30ms);
        }
    }
    ASSERT_TRUE(between_commits);
    ASSERT_TRUE(leases_ran_out());

    // Another takes the line over, resumes its run and finishes the batch.
    const ProgramOutcome taker =
        run_program(HARVESTER_PROGRAM, shared(folder_of(1)), output_folder("taker"));
    EXPECT_EQ(taker.exit_code, 0) << taker.err;
    paused.send(SIGCONT);
    const ProgramOutcome woken = paused.wait(120s);
    EXPECT_EQ(woken.signal, 0);
    expect_harvested_once(expected);
    // Nothing of its own is left in its folder.
    for (const fs::directory_entry& file : fs::recursive_directory_iterator(folder_of(0)))
        EXPECT_NE(file.path().filename().string()[0], '.') << file.path();
}

TEST_F(PgLeaseTest, ThreeAndFourHarvestersKilledAtRandomAndResumedStoreEachCategoryOnce)
{
    const std::multiset<Content> expected = uninterrupted();
    // Slow enough that the batch outlasts the kills and the restarts even on a loaded machine:
    // a harvester started after every line is done begins the list's next batch.
    slow_product_pages(800ms);
    for (int harvesters : {3, 4}) {
        SCOPED_TRACE(std::to_string(harvesters) + " harvesters");
        start_over();
        std::mt19937 random(static_cast<unsigned>(harvesters));
        std::vector<std::unique_ptr<RunningProgram>> programs;
        int started = 0;
        const auto start = [&](int i) {
            return std::make_unique<RunningProgram>(HARVESTER_PROGRAM, shared(folder_of(i)),
                                                    output_folder("run" + std::to_string(harvesters)
                                                                  + "-"
                                                                  + std::to_string(++started)));
        };
        for (int i = 0; i < harvesters; ++i)
            programs.push_back(start(i));
        for (int kill = 0; kill < 3; ++kill) {
            // At a random moment a random harvester is killed, and started again.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 1500)(random)));
            const int i = std::uniform_int_distribution<int>(0, harvesters - 1)(random);
            std::unique_ptr<RunningProgram>& killed = programs[static_cast<std::size_t>(i)];
            if (!killed)
                continue;
            killed->send(SIGKILL);
            killed->wait();
            killed.reset();
            // Started again only while the batch has lines left: once every line is done, the
            // same list starts a new batch, as the next night's harvest does.
            if (db_.value("SELECT count(*) FROM harvester_batch_lines WHERE NOT done")
                != Value("0"))
                killed = start(i);
        }
        for (const std::unique_ptr<RunningProgram>& program : programs) {
            if (!program)
                continue;
            const ProgramOutcome outcome = program->wait(120s);
            EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        }
        finish_batch("last" + std::to_string(harvesters));
        expect_harvested_once(expected);
    }
}

TEST_F(PgLeaseTest, ALineStoppedOrFailedInTheMiddleOfItsCategoryIsResumedByTheNextTaker)
{
    const std::multiset<Content> expected = uninterrupted();
    slow_product_pages(600ms);
    struct Case {
        const char* row;
        bool stop; // SIGINT; otherwise its every connection ended from the server's side
        int exit_code;
        // The run's end, as its journal notes it: a failure with every connection lost may
        // leave it running, which is continued all the same.
        std::set<Value> states;
    };
    const std::vector<Case> cases = {
        {"stopped", true, 0, {"stopped"}},
        {"failed", false, 1, {"failed", "running"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        start_over();
        const std::string name = std::string("first_") + c.row;
        RunningProgram first(HARVESTER_PROGRAM, shared_as(0, name), output_folder(name));
        ASSERT_TRUE(wait_for_records(1));
        if (c.stop)
            first.send(SIGINT);
        else
            ASSERT_TRUE(db_.end_connections(name));
        const ProgramOutcome outcome = first.wait(120s);
        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
        const std::size_t kept = records_in_database();
        ASSERT_LT(kept, 5u) << "the first category ended before the test got in";
        EXPECT_EQ(c.states.count(db_.value("SELECT state FROM harvester_runs")), 1u);
        EXPECT_EQ(db_.value("SELECT done FROM harvester_batch_lines WHERE line = 0"), Value("f"));

        const ProgramOutcome next =
            run_program(HARVESTER_PROGRAM, shared(folder_of(1)), output_folder(name + "_next"));
        EXPECT_EQ(next.exit_code, 0) << next.err;
        expect_harvested_once(expected);
    }
}
