#pragma once

#include <filesystem>
#include <string>

namespace harvester::testing {

// The path of tests/support/fixtures/<name> in the source tree that source_dir() names.
std::filesystem::path fixture_path(const std::string& name);

// The bytes of that fixture file; throws when it cannot be read.
std::string fixture_bytes(const std::string& name);

} // namespace harvester::testing
