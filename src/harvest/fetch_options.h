#pragma once

#include "harvest/command_line.h"

namespace harvester {

// Sets the fetcher's retry policy and time-outs, and the harvest log's file, from the command
// line: the defaults where an option is not given. The window and the terminal both call it
// before their first run.
void apply_fetch_options(const CommandLine& command);

} // namespace harvester
