/*
 * Starts the built program with posix_spawn, its stdout and stderr truncated into program.out and
 * program.err in the output folder, and polls it every 10 ms while waiting. wait reaps the child
 * and sets pid_ to -1, so send, a later wait and the destructor then leave it alone; a program
 * never waited for is killed and reaped by the destructor. A program that cannot start or be fed
 * its input is reported as a test failure, not an exception. run_program starts the program and
 * waits for it.
 */
#include "support/program_run.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace harvester::testing {

namespace {

// The prefixes carry their '=', so DISPLAY=:0 is left out while DISPLAYX=1 stays.
bool left_out(const char* entry)
{
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="})
        if (std::strncmp(entry, name, std::strlen(name)) == 0)
            return true;
    return false;
}

} // namespace

RunningProgram::RunningProgram(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& output_folder,
                               const std::optional<std::string>& input)
    : out_(output_folder / "program.out"), err_(output_folder / "program.err")
{
    // The program's path is both its argv[0] and the file posix_spawn runs; argv points into
    // argument_texts, which outlives the spawn.
    std::vector<std::string> argument_texts = {program.string()};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argument_texts)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Pointers to the strings in environ itself, kept unchanged while the program is spawned.
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!left_out(*entry))
            env.push_back(*entry);
    env.push_back(nullptr);

    // The input fits the pipe's buffer, so that it is written whole before the program starts.
    int pipe_ends[2] = {-1, -1};
    if (input
        && (::pipe2(pipe_ends, O_CLOEXEC) != 0
            || ::write(pipe_ends[1], input->data(), input->size())
                   != static_cast<ssize_t>(input->size())))
        ADD_FAILURE() << "cannot hand the program its input: " << std::strerror(errno);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (input)
        posix_spawn_file_actions_adddup2(&files, pipe_ends[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Truncated, so that a folder used again does not keep what an earlier run wrote.
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns its error number instead of setting errno, hence strerror(result) below.
    const int result = ::posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    // Both ends are O_CLOEXEC, so the child holds only its stdin copy of the read end; once the
    // write end is closed here, the program reads `input` and then end of file.
    for (const int end : pipe_ends)
        if (end >= 0)
            ::close(end);
    if (result != 0) {
        // With pid_ at -1, wait, send and the destructor do nothing to a program that never
        // started.
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(result);
    }
}

RunningProgram::~RunningProgram()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string RunningProgram::err() const
{
    return std::filesystem::exists(err_) ? read_file(err_) : std::string();
}

bool RunningProgram::wait_for_err(const std::string& text, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (err().find(text) != std::string::npos)
            return true;
        // An ended program is looked at without reaping it, so that wait() still sees how.
        siginfo_t info{};
        // A program that never started, or that has ended, gets one last look, as it may have
        // written `text` just before ending.
        if (pid_ <= 0
            || (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0
                && info.si_pid == pid_))
            return err().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void RunningProgram::send(int signal)
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

ProgramOutcome RunningProgram::wait(std::chrono::seconds limit)
{
    ProgramOutcome outcome;
    if (pid_ > 0) {
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t done = 0;
        // Polled with WNOHANG, so that a hung program is caught at `limit` instead of blocking the
        // test.
        while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0
               && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            ADD_FAILURE() << "the program still ran after " << limit.count() << " s";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        // A program ended by a signal keeps exit_code -1 and gets the signal's number.
        if (WIFEXITED(status))
            outcome.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            outcome.signal = WTERMSIG(status);
    }
    // Read even when the program never started; no file gives an empty text.
    outcome.out = std::filesystem::exists(out_) ? read_file(out_) : std::string();
    outcome.err = err();
    return outcome;
}

ProgramOutcome run_program(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments,
                           const std::filesystem::path& output_folder,
                           const std::optional<std::string>& input)
{
    RunningProgram running(program, arguments, output_folder, input);
    return running.wait();
}

} // namespace harvester::testing
