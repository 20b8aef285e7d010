#pragma once

#include "cli/command_line.h"

#include <cstdio>

namespace harvester {

// --verify in the working directory: lists each page copy or picture of a journaled record that
// is not as its entry says, and what mends them. A database left with a hot journal is first
// recovered under the folder's lock. Gives the exit code: 0 every file whole, 3 none damaged
// but a record's mend cut short, 4 a file damaged, 1 a failure or another harvest in the
// folder.
int run_verify(const CommandLine& command, std::FILE* out, std::FILE* err);

} // namespace harvester
