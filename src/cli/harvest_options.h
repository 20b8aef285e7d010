#pragma once

#include "cli/command_line.h"
#include "harvest/harvest_settings.h"

#include <string>

namespace harvester {

// The settings of a harvest from the command line: the fetcher's connections, retry policy and
// time-outs, and the harvest log's file, with the defaults where an option is not given. The
// window and the terminal both hand them to their runs.
HarvestSettings harvest_settings(const CommandLine& command);

// The shared database to harvest into: --database, or else the environment variable
// HARVESTER_DATABASE; empty for zevaro.mdb in the working folder.
std::string database_of(const CommandLine& command);

} // namespace harvester
