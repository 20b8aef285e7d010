#include "support/fixtures.h"

#include "support/temp_folder.h"

#include <cstdlib>

namespace harvester::testing {

std::filesystem::path fixture_path(const std::string& name)
{
    const char* source_dir = std::getenv("HARVESTER_SOURCE_DIR");
    const std::filesystem::path folder =
        source_dir != nullptr && *source_dir != '\0'
            ? std::filesystem::path(source_dir) / "tests" / "support" / "fixtures"
            : std::filesystem::path(__FILE__).parent_path() / "fixtures";
    return folder / name;
}

std::string fixture_bytes(const std::string& name)
{
    return read_file(fixture_path(name));
}

} // namespace harvester::testing
