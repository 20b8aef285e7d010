// The records a harvest stores into a shared PostgreSQL database are committed in groups, as into
// zevaro.mdb: one harvester alone numbers a category one after another over several commits, and
// a kill loses only the group in hand, which a resume harvests again. The built program runs
// against the sample catalogue.

#include "support/pg_harvesters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;

namespace {

class PgGroupsTest : public PgHarvestersTest {
protected:
    std::vector<std::string> in_folder(const std::string& folder,
                                       std::vector<std::string> arguments)
    {
        std::vector<std::string> all = {"-C", folder, "--database", db_.connection_string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }
};

} // namespace

TEST_F(PgGroupsTest, OneHarvesterCommitsACategoryInGroupsNumberedOneAfterAnother)
{
    addresses_ = {site_address("tools.html")};
    const std::multiset<Content> expected = uninterrupted();
    ASSERT_EQ(expected.size(), 5u);
    // Five rows that take longer than the second a group waits at most.
    slow_product_pages(400ms);
    const ProgramOutcome outcome =
        run_program(HARVESTER_PROGRAM, in_folder(folder_of(0), {addresses_[0]}),
                    output_folder("output"));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(contents_in_database(), expected);
    EXPECT_GE(commits_of(addresses_[0]), 2u);
    expect_categories_consecutive();
    EXPECT_EQ(db_.value("SELECT min(Number)::text || '-' || max(Number)::text FROM "
                        "zevaro_com_base"),
              Value("1-5"));
}

TEST_F(PgGroupsTest, AKillLosesOnlyTheGroupInHandAndAResumeHarvestsTheRest)
{
    const std::multiset<Content> expected = uninterrupted();
    slow_product_pages(400ms);
    const std::string folder = folder_of(0);
    {
        RunningProgram killed(HARVESTER_PROGRAM, in_folder(folder, {"--batch", list_}),
                              output_folder("killed"));
        // Killed once the first category's first group is committed, in the middle of it.
        ASSERT_TRUE(wait_for_records(1));
        killed.send(SIGKILL);
        EXPECT_EQ(killed.wait().signal, SIGKILL);
    }
    const std::size_t kept = records_in_database();
    ASSERT_GE(kept, 1u);
    ASSERT_LT(kept, 5u) << "the first category was not committed in groups";
    EXPECT_EQ(db_.value("SELECT state FROM harvester_runs"), Value("running"));

    const ProgramOutcome resumed =
        run_program(HARVESTER_PROGRAM, in_folder(folder, {"--resume", "--batch", list_}),
                    output_folder("on"));
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(contents_in_database(), expected);
    expect_numbers_unique();
    expect_categories_consecutive();
    EXPECT_EQ(db_.value("SELECT count(*) FROM zevaro_com_base WHERE Number NOT BETWEEN 1 AND 10"),
              Value("0"));
}
