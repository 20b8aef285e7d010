#pragma once

#include <string>

namespace harvester {

// What --version prints: the program's version, then the versions of libcurl and SQLite it
// runs with, one a line. The window program adds Qt's.
std::string version_text();

} // namespace harvester
