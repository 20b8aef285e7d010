// The command line and the window program, as the two packages install them: harvester alone
// (harvester-cli), and harvester with harvester-window in ../lib/harvester (harvester), both the
// built programs copied into a folder laid out as /usr.

#include "support/program_run.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace harvester::testing;
namespace fs = std::filesystem;

namespace {

const std::string window_missing = "harvester: the window is in the package harvester; this one "
                                   "harvests from the command line: harvester --help\n";

// harvester --version without the window: the program's version, libcurl's and SQLite's.
const std::regex version_lines("harvester [0-9]+\\.[0-9]+\\.[0-9]+\nlibcurl [0-9][0-9.]*\n"
                               "SQLite 3\\.[0-9.]+\n");

class WindowProgramTest : public ::testing::Test {
protected:
    WindowProgramTest()
    {
        fs::create_directories(usr_ / "bin");
        fs::copy_file(HARVESTER_PROGRAM, program_);
        home_.set("HOME", (folder_ / "home").string());
        fs::create_directory(folder_ / "home");
    }

    ProgramOutcome harvester(const std::vector<std::string>& arguments)
    {
        return run_program(program_, arguments, folder_.path());
    }

    TempFolder folder_;
    const fs::path usr_ = folder_ / "usr";
    const fs::path program_ = usr_ / "bin" / "harvester";
    ScopedEnvironment home_;
};

} // namespace

TEST_F(WindowProgramTest, WithoutTheWindowItsFormsSayWhereItIs)
{
    const std::vector<std::vector<std::string>> forms = {{},
                                                         {"-C", folder_.path().string()},
                                                         {"--desktop"},
                                                         {"--retries", "5"}};
    for (const std::vector<std::string>& arguments : forms) {
        SCOPED_TRACE(arguments.empty() ? "no arguments" : arguments[0]);
        const ProgramOutcome outcome = harvester(arguments);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(outcome.err, window_missing);
        EXPECT_EQ(outcome.out, "");
        // --desktop made nothing of ~/Harvester.
        EXPECT_TRUE(fs::is_empty(folder_ / "home"));
    }
    const ProgramOutcome version = harvester({"--version"});
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_TRUE(std::regex_match(version.out, version_lines)) << version.out;
    const ProgramOutcome help = harvester({"-h"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.substr(0, 17), "Usage: harvester ");
}

#ifdef HARVESTER_WINDOW_PROGRAM
TEST_F(WindowProgramTest, TheWindowProgramGetsTheSameArgumentsAndNamesQt)
{
    fs::create_directories(usr_ / "lib" / "harvester");
    fs::copy_file(HARVESTER_WINDOW_PROGRAM, usr_ / "lib" / "harvester" / "harvester-window");

    const ProgramOutcome version = harvester({"-V"});
    EXPECT_EQ(version.exit_code, 0) << version.err;
    const std::string qt = version.out.substr(version.out.rfind("Qt "));
    EXPECT_TRUE(
        std::regex_match(version.out.substr(0, version.out.size() - qt.size()), version_lines))
        << version.out;
    EXPECT_TRUE(std::regex_match(qt, std::regex("Qt 6\\.[0-9.]+\n"))) << qt;

    // The window program reads the folder the window is to work in, with no display needed
    // to fail on it.
    const ProgramOutcome folder = harvester({"-C", "nowhere"});
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_EQ(folder.err,
              "harvester: Cannot enter folder \"nowhere\". No such file or directory\n");
}
#endif
