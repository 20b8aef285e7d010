/*
 * Builds working folders: the folder, its html and images subfolders, and a zevaro.mdb whose table
 * the given schema makes.
 */
#include "support/sandbox.h"

#include "support/test_database.h"

namespace harvester::testing {

namespace fs = std::filesystem;

namespace {

// Returns the folder so that the call can stand in SandboxTest's member initializer list.
fs::path made_working_folder(const fs::path& folder, const std::string& schema)
{
    make_working_folder(folder, schema);
    return folder;
}

} // namespace

void make_working_folder(const fs::path& folder, const std::string& schema)
{
    fs::create_directories(folder);
    fs::create_directory(folder / "html");
    fs::create_directory(folder / "images");
    TestDatabase(folder / "zevaro.mdb").exec(schema);
}

// Members start in declared order, so the folder exists before cwd_ moves into it, and at the end
// the directory is restored before folder_ is removed.
SandboxTest::SandboxTest(const std::string& schema)
    : work_(made_working_folder(folder_ / "work", schema)), cwd_(work_)
{
}

} // namespace harvester::testing
