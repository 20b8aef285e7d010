#pragma once

#include <string>

namespace harvester {

// What the command line says when it is asked for the window and the window is not installed.
inline constexpr const char* window_missing_message =
    "the window is in the package harvester; this one harvests from the command line: "
    "harvester --help";

// The window program, harvester-window: beside this program (in the build folder) or where the
// package installs it relative to it (../lib/harvester from bin/). Empty when it is in neither.
std::string window_program();

// Replaces this process with the window program, which gets the same arguments, argv[0]
// included, and reads them itself. Returns only when it could not be started, with the
// failure's message.
std::string start_window_program(const std::string& program, char* argv[]);

} // namespace harvester
