#pragma once

#include <filesystem>
#include <string>

namespace harvester::testing {

// The path of tests/support/fixtures/<name> in the source tree. CTest names the tree in
// HARVESTER_SOURCE_DIR; a test binary started by hand falls back to where this file was built from.
std::filesystem::path fixture_path(const std::string& name);

// The bytes of that fixture file; throws when it cannot be read.
std::string fixture_bytes(const std::string& name);

} // namespace harvester::testing
