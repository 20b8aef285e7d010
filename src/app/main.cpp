#include "cli/command_line.h"
#include "cli/terminal_harvest.h"
#include "cli/window_program.h"

#include <cstdio>
#include <optional>
#include <string>

// The command line. The window's forms, and --version, which then names Qt's too, go to the
// window program with the same arguments; without it, the window's forms say where it is.
int main(int argc, char* argv[])
{
    const std::optional<harvester::CommandLine> command =
        harvester::read_command_line(argc, argv, stderr);
    if (!command)
        return harvester::usage_error_status;
    const harvester::CommandLine::Mode mode = command->mode;
    if (mode == harvester::CommandLine::Mode::window
        || mode == harvester::CommandLine::Mode::version) {
        const std::string window = harvester::window_program();
        std::string failure = harvester::window_missing_message;
        if (!window.empty())
            failure = harvester::start_window_program(window, argv);
        // --version without a window program that starts still names its own libraries.
        if (mode == harvester::CommandLine::Mode::window) {
            std::fprintf(stderr, "harvester: %s\n", failure.c_str());
            return 1;
        }
    }
    return harvester::run_command_line(*command, stdout, stderr);
}
