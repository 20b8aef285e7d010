#pragma once

// Working folders for tests, and the sandboxed test that the harvest fixture builds on.

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace harvester::testing {

// Makes `folder` (and the folders above it, where missing) a working folder as a run expects
// it: zevaro.mdb with the table that `schema` makes, html/ and images/.
void make_working_folder(const std::filesystem::path& folder, const std::string& schema);

// A test in a sandbox: a fresh temporary folder that holds a working folder, work/, which is the
// working directory while the test runs. The sandbox and all in it go when the test ends; what a
// test keeps beside the working folder goes into the sandbox too.
class SandboxTest : public ::testing::Test {
protected:
    // A working folder whose table `schema` makes.
    explicit SandboxTest(const std::string& schema);

    std::filesystem::path working(const std::string& name) const { return work_ / name; }

    TempFolder folder_;
    const std::filesystem::path work_; // folder_/work, the working directory
    WorkingDirectory cwd_;
};

} // namespace harvester::testing
