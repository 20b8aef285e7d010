/*
 * Finds the separate window program beside this executable or at a set path relative to it, and
 * replaces this process with it.
 */
#include "cli/window_program.h"

#include "text/failure.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#ifndef HARVESTER_WINDOW_FROM_PROGRAM
#define HARVESTER_WINDOW_FROM_PROGRAM "../lib/harvester/harvester-window"
#endif

namespace harvester {

namespace {

constexpr const char* window_program_name = "harvester-window";

// The folder of this program's own file, links resolved.
std::string program_folder()
{
    char resolved[PATH_MAX];
    // The path is read through /proc/self/exe, which is Linux-specific. If it cannot be resolved,
    // the result is empty, and so is window_program's.
    if (::realpath("/proc/self/exe", resolved) == nullptr)
        return "";
    std::string path = resolved;
    // The folder keeps its trailing slash, so names can be appended directly.
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

std::string window_program()
{
    const std::string folder = program_folder();
    if (folder.empty())
        return "";
    // The folder beside this program is checked first, then the path relative to it. Only an
    // executable file counts.
    for (const std::string& candidate :
         {folder + window_program_name, folder + HARVESTER_WINDOW_FROM_PROGRAM})
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return "";
}

std::string start_window_program(const std::string& program, char* argv[])
{
    ::execv(program.c_str(), argv);
    // errno is saved at once, since execv returning at all means it failed.
    const int error = errno;
    return "Cannot start the window program \"" + program + "\". " + system_error_text(error);
}

} // namespace harvester
