// The program continuing batches on the command line (--resume) after it was killed at any
// moment, and the lock that keeps a second program out of a working folder while a harvest
// runs in it. The built program runs as a child process against the sample catalogue.

#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/program_run.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string folder_busy = "harvester: В этой папке уже идёт заливка.\n";

// The product pages of the sample categories.
const std::vector<std::string> product_pages = {"1001", "1002", "1003", "1004", "1005", "1006",
                                                "1007", "2001", "2002", "2003", "2004", "2005",
                                                "2006", "3001", "3002", "3003"};

class ResumeProgramTest : public HarvestTest {
protected:
    ResumeProgramTest() : HarvestTest(store_schema(), {20s, 20s})
    {
        addresses_ = {site_address("tools.html"), site_address("garden.html"),
                      site_address("lamps.html")};
        list_ = (folder_.path() / "list.txt").string();
        write_file(list_, addresses_[0] + "\r\n" + addresses_[1] + "\r\n" + addresses_[2] + "\r\n");
    }

    // Every product page answers after `pause`, so that a harvest takes a while.
    void slow_product_pages(std::chrono::milliseconds pause)
    {
        for (const std::string& page : product_pages) {
            Reply reply;
            reply.body = sample_file("descr/" + page + ".html");
            reply.stall = pause;
            serve("descr/" + page + ".html", reply);
        }
    }

    // The batch harvested by runs of this process that nothing interrupts.
    Harvested uninterrupted_batch()
    {
        reset();
        for (const std::string& address : addresses_)
            EXPECT_EQ(run(address), RunEnd::returned);
        Harvested result = harvested_in(work_);
        reset();
        return result;
    }

    std::string last_batch_state()
    {
        return TestDatabase(working("zevaro.mdb"))
            .value("SELECT state FROM harvester_batches ORDER BY id DESC LIMIT 1")
            .value_or("");
    }

    std::vector<std::string> addresses_;
    std::string list_;
};

} // namespace

TEST_F(ResumeProgramTest, ABatchKilledAtRandomMomentsAndResumedEachTimeEndsAsOneUninterrupted)
{
    const Harvested expected = uninterrupted_batch();
    ASSERT_EQ(expected.records.size(), 10u);
    slow_product_pages(60ms);

    // Kills after a record was stored, and kills at moments drawn from a fixed seed: before the
    // first record, inside a transfer, between two categories, while a file is written. Each
    // program continues what the one before left, until one comes to the batch's end.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delay_ms(0, 300);
    int kills = 0;
    bool ended = false;
    for (int round = 0; round < 40 && !ended; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RunningProgram program(HARVESTER_PROGRAM, {"--resume", "--batch", list_}, folder_.path());
        if (round % 3 == 0)
            program.wait_for_err("\t", 20s);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        program.send(SIGKILL);
        const ProgramOutcome outcome = program.wait();
        if (outcome.signal == SIGKILL) {
            ++kills;
            // A kill that came after the batch's end but before the program's: the next
            // program would find nothing to continue.
            ended = last_batch_state() == "ended";
        } else {
            EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
            EXPECT_TRUE(outcome.out.ends_with("Залито 3 категорий\n")) << outcome.out;
            ended = true;
        }
        ASSERT_LE(records().size(), expected.records.size());
    }
    EXPECT_GE(kills, 5);
    if (!ended) {
        const ProgramOutcome last =
            run_program(HARVESTER_PROGRAM, {"--resume", "--batch", list_}, folder_.path());
        EXPECT_EQ(last.exit_code, 0) << last.err;
        EXPECT_TRUE(last.out.ends_with("Залито 3 категорий\n")) << last.out;
    }
    EXPECT_EQ(harvested_in(work_), expected);
    EXPECT_EQ(integrity_of(working("zevaro.mdb")), "ok");

    // Once the batch has ended normally, --resume has nothing left to continue.
    const ProgramOutcome again =
        run_program(HARVESTER_PROGRAM, {"--resume", "--batch", list_}, folder_.path());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find("nothing to continue"), std::string::npos) << again.err;
    EXPECT_EQ(harvested_in(work_), expected);
}

TEST_F(ResumeProgramTest, WithoutResumeABatchStartsOverAndAChangedListIsANewBatch)
{
    slow_product_pages(1500ms);
    RunningProgram program(HARVESTER_PROGRAM, {"--batch", list_}, folder_.path());
    ASSERT_TRUE(program.wait_for_err("\t", 20s));
    program.send(SIGKILL);
    program.wait();
    // The first commit stores the rows written before it: the first record, or the first two
    // when the second row's page came before the group was due.
    const std::size_t kept = records().size();
    ASSERT_GE(kept, 1u);
    ASSERT_LE(kept, 2u);
    slow_product_pages(0ms);

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string list;
        std::size_t records_added;
    };
    // The list's first line written the other way: other bytes, the same addresses.
    const std::string changed =
        addresses_[0] + "\n" + addresses_[1] + "\r\n" + addresses_[2] + "\r\n";
    for (const Case& c :
         {Case{"changed list, --resume", {"--resume", "--batch", list_}, changed, 10},
          Case{"no --resume", {"--batch", list_}, changed, 10 + 10}}) {
        SCOPED_TRACE(c.what);
        write_file(list_, c.list);
        const ProgramOutcome outcome = run_program(HARVESTER_PROGRAM, c.arguments, folder_.path());
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(records().size(), kept + c.records_added);
    }
}

TEST_F(ResumeProgramTest, AListOnAPipeIsReadOnceForItsLinesAndItsIdentity)
{
    const std::string list = addresses_[0] + "\n" + addresses_[1] + "\n" + addresses_[2] + "\n";
    const std::string other = addresses_[2] + "\n" + addresses_[0] + "\n";
    const Harvested expected = uninterrupted_batch();
    // Killed after its first commit, with the list on a pipe: the first record, or the first two
    // when the second row's page came before the group was due.
    std::size_t kept = 0;
    auto killed_batch = [&] {
        reset();
        slow_product_pages(1500ms);
        RunningProgram program(HARVESTER_PROGRAM, {"--batch", "/dev/stdin"}, folder_.path(), list);
        ASSERT_TRUE(program.wait_for_err("\t", 20s));
        program.send(SIGKILL);
        program.wait();
        kept = records().size();
        ASSERT_GE(kept, 1u);
        ASSERT_LE(kept, 2u);
        slow_product_pages(0ms);
    };

    // Another list on the pipe is another batch: it starts over.
    killed_batch();
    const ProgramOutcome outcome =
        run_program(HARVESTER_PROGRAM, {"--resume", "--batch", "/dev/stdin"}, folder_.path(),
                    other);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_TRUE(outcome.out.ends_with("Залито 2 категорий\n")) << outcome.out;
    EXPECT_EQ(records().size(), kept + 2u + 5u); // lamps and tools, whole

    // The same list on the pipe continues where the batch was killed.
    killed_batch();
    const ProgramOutcome resumed =
        run_program(HARVESTER_PROGRAM, {"--resume", "--batch", "/dev/stdin"}, folder_.path(), list);
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(harvested_in(work_), expected);
}

TEST_F(ResumeProgramTest, TheAddressesOfACommandLineResumeAsABatchDoes)
{
    const std::vector<std::string> two = {addresses_[0], addresses_[1]};
    reset();
    for (const std::string& address : two)
        EXPECT_EQ(run(address), RunEnd::returned);
    const Harvested expected = harvested_in(work_);
    reset();

    // Killed inside the second address, after the first one's records. The pages come more than
    // a second apart, so that record 6 is committed before the second address's last row.
    slow_product_pages(1200ms);
    RunningProgram program(HARVESTER_PROGRAM, two, folder_.path());
    ASSERT_TRUE(program.wait_for_err("\n6\t", 30s));
    program.send(SIGKILL);
    program.wait();
    ASSERT_GE(records().size(), 6u);
    slow_product_pages(0ms);

    std::vector<std::string> arguments = {"--resume"};
    arguments.insert(arguments.end(), two.begin(), two.end());
    const ProgramOutcome outcome = run_program(HARVESTER_PROGRAM, arguments, folder_.path());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    // The first address is not harvested again; each run still shows its own closing text.
    EXPECT_EQ(outcome.out, "Категория залита\n") << outcome.out;
    EXPECT_EQ(harvested_in(work_), expected);
}

TEST_F(ResumeProgramTest, ASecondProgramInTheFolderStoresNothingUntilTheFirstEndsOrIsKilled)
{
    const Harvested expected = uninterrupted_batch();
    slow_product_pages(300ms);

    RunningProgram first(HARVESTER_PROGRAM, {"--batch", list_}, folder_.path());
    ASSERT_TRUE(first.wait_for_err("\t", 20s)) << first.err();
    // The first program's next answers wait until the others have tried the folder, so that it
    // still holds it however slowly they start.
    server_.hold_answers(1000, 60s);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{addresses_[1]}, std::vector<std::string>{"--batch", list_},
          std::vector<std::string>{"--resume", addresses_[0]}}) {
        SCOPED_TRACE(arguments.back());
        const TempFolder output;
        const ProgramOutcome second = run_program(HARVESTER_PROGRAM, arguments, output.path());
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(second.err, folder_busy);
        EXPECT_EQ(second.out, "");
    }

    server_.hold_answers(0, 0ms);

    // A harvest in another folder goes on meanwhile.
    const fs::path other = folder_.path() / "other";
    make_working_folder(other, store_schema());
    {
        WorkingDirectory in_other(other);
        const TempFolder output;
        const ProgramOutcome elsewhere =
            run_program(HARVESTER_PROGRAM, {"-q", addresses_[2]}, output.path());
        EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.err;
    }
    EXPECT_EQ(stored_records(other / "zevaro.mdb").size(), 2u);

    const ProgramOutcome first_end = first.wait();
    EXPECT_EQ(first_end.exit_code, 0) << first_end.err;
    EXPECT_EQ(harvested_in(work_), expected);

    // A program killed in the middle leaves no lock behind.
    reset();
    RunningProgram killed(HARVESTER_PROGRAM, {addresses_[0]}, folder_.path());
    ASSERT_TRUE(killed.wait_for_err("\t", 20s));
    killed.send(SIGKILL);
    killed.wait();
    const ProgramOutcome after =
        run_program(HARVESTER_PROGRAM, {"-q", addresses_[1]}, folder_.path());
    EXPECT_EQ(after.exit_code, 0) << after.err;
}
