/*
 * Finds fixture files under tests/support/fixtures beneath source_dir() and reads their bytes
 * through read_file.
 */
#include "support/fixtures.h"

#include "support/sample_catalogue.h"
#include "support/temp_folder.h"

namespace harvester::testing {

std::filesystem::path fixture_path(const std::string& name)
{
    return source_dir() / "tests" / "support" / "fixtures" / name;
}

std::string fixture_bytes(const std::string& name)
{
    return read_file(fixture_path(name));
}

} // namespace harvester::testing
