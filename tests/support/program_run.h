#pragma once

// The built program run as a child process, the way a script or cron runs it: its own
// arguments, stdout and stderr captured in files, and an environment without a display.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace harvester::testing {

struct ProgramOutcome {
    int exit_code = -1; // -1 when a signal ended it
    int signal = 0;
    std::string out, err;
};

class RunningProgram {
public:
    // Starts `program` in the current folder with `arguments`; what it writes goes to files in
    // `output_folder`. DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are left out of its
    // environment, so that nothing of a window can work. Its stdin is /dev/null, or a pipe that
    // gives `input` and ends.
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& output_folder,
                   const std::optional<std::string>& input = std::nullopt);
    // Kills the program if it still runs.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // What it wrote to stderr so far.
    std::string err() const;
    // Waits until stderr holds `text`; false when `limit` passed first or the program ended.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds limit);
    void send(int signal);
    // Waits for the end; a program still running after `limit` is killed and reported as such.
    ProgramOutcome wait(std::chrono::seconds limit = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    std::filesystem::path out_, err_;
};

// Runs the program to its end.
ProgramOutcome run_program(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments,
                           const std::filesystem::path& output_folder,
                           const std::optional<std::string>& input = std::nullopt);

} // namespace harvester::testing
