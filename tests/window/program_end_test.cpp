// The exit code of a whole program run: the window's code in a child process started in a
// prepared working folder, driven by the probe.
#include "test_site.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace harvester::testing {
namespace {

// Runs the probe in the working directory and gives its exit code, or -1 when it did not
// exit by itself (a signal, or a failed start).
int run_probe(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), HARVESTER_WINDOW_PROBE);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProgramEnd : public ::testing::Test {
protected:
    HarvestFolder folder;
    TestSite site;
};

TEST_F(ProgramEnd, StopRequestEndsTheProgramWithExitCode0AfterTheRecord)
{
    const ByteString address = site.add_category("pumps", "Pumps", {"Alpha", "Beta"});
    EXPECT_EQ(run_probe({"stop", address}), 0);
    EXPECT_EQ(folder.stored_names(), std::vector<std::string>{"Alpha"});
    EXPECT_FALSE(site.requested("pumps-2"));
}

TEST_F(ProgramEnd, ClosingDuringABatchEndsTheProgramWithExitCode0AfterTheBatch)
{
    const ByteString pumps = site.add_category("pumps", "Pumps", {"Alpha"});
    const ByteString fans = site.add_category("fans", "Fans", {"Fan"});
    write_file(folder / "list.txt", pumps + "\r\n" + fans + "\r\n");
    EXPECT_EQ(run_probe({"close-during-batch", (folder / "list.txt").string()}), 0);
    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Fan"}));
}

TEST_F(ProgramEnd, ClosingTheIdleWindowEndsTheProgramWithExitCode0)
{
    EXPECT_EQ(run_probe({"close"}), 0);
    EXPECT_TRUE(site.targets().empty());
}

} // namespace
} // namespace harvester::testing
