#pragma once

#include "cli/command_line.h"

#include <cstdio>
#include <optional>
#include <string>

namespace harvester {

// Carries out a command line that harvests, prepares a folder or asks for help, on the
// terminal and without any window. Gives the process's exit code: 0 when every run ended
// normally or after a stop request, 1 when one ended with a failure, 2 for an empty address,
// 3 in place of 0 when a fetch stayed incomplete after its last attempt.
int run_command_line(const CommandLine& command, std::FILE* out, std::FILE* err);

// Makes `folder` the working directory; the failure's message when it cannot be entered.
std::optional<std::string> enter_folder(const std::string& folder);

// The folder the window works in when started from the desktop menu: ~/Harvester.
std::string desktop_folder();

} // namespace harvester
