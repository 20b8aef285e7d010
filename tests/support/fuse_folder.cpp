/*
 * Puts a folder on FUSE for a test by running bindfs over the folder itself in a forked child,
 * then polling statfs until the folder reports the FUSE magic number. The constructor records in
 * why_ any reason the mount could not be made, either from unavailable() or from what bindfs wrote
 * to its output file. pid_ stays positive only while the child serves the mount. stop() is called
 * on a time-out and by the destructor: it sends SIGTERM, then SIGKILL, reaps the child with
 * bounded polling and detaches any FUSE mount left on the folder.
 */
#include "support/fuse_folder.h"

#include "support/mount_namespace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace harvester::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Caps each wait: for the mount to appear, for bindfs to end after SIGTERM, and again after
// SIGKILL. The "within 10 s" message in the constructor restates this value, so both change
// together.
constexpr auto longest_wait = 10s;

bool on_fuse(const fs::path& folder)
{
    struct statfs info {};
    // True only when statfs succeeds and reports the FUSE super magic; a failed statfs counts as
    // not on FUSE.
    return ::statfs(folder.c_str(), &info) == 0 && info.f_type == FUSE_SUPER_MAGIC;
}

// Waits up to `limit` for the child to end; true when it has ended.
bool ended_within(pid_t pid, std::chrono::steady_clock::duration limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A waitpid error other than EINTR, such as ECHILD for a child already reaped, also counts
        // as ended, so the loop does not spin to the deadline on a gone child.
        if (done == pid || (done < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace

std::string FuseFolder::unavailable()
{
    // A refusal from the mount namespace check is reported before the /dev/fuse check; an empty
    // string from both means a mount can be tried.
    if (const std::string& refused = own_mount_namespace(); !refused.empty())
        return refused;
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return std::string("no /dev/fuse to use: ") + std::strerror(errno);
    return {};
}

FuseFolder::FuseFolder(fs::path folder) : folder_(std::move(folder))
{
    why_ = unavailable();
    if (!why_.empty())
        return;
    // Both strings are built before fork, so the child only reads buffers that already exist.
    const std::string said = (said_.path() / "bindfs.out").string();
    const std::string path = folder_.string();
    // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG took
    // effect.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        why_ = std::string("cannot start bindfs: ") + std::strerror(errno);
        return;
    }
    if (pid_ == 0) {
        // Only calls that are safe in the child of a process with threads.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended between fork and prctl, the death signal will never come, so the
        // child leaves at once instead of serving a mount nobody stops.
        if (::getppid() != parent)
            ::_exit(1);
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        // stdin comes from /dev/null, and stdout and stderr go into the output file that the
        // parent reads into why_ on failure; exit status 126 marks a failed redirection.
        if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
            ::_exit(126);
        ::execlp("bindfs", "bindfs", "-f", path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        const char text[] = "cannot run bindfs (scripts/install-deps installs it)\n";
        [[maybe_unused]] const ssize_t written = ::write(2, text, sizeof text - 1);
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + longest_wait;
    while (!on_fuse(folder_)) {
        int status = 0;
        // The child ending before the mount appears means bindfs failed. It is already reaped, so
        // pid_ is cleared and stop() does nothing.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why_ = "bindfs ended without a mount: " + read_file(said);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // stop() kills and reaps the child and detaches a mount that appeared late, before
            // why_ is set.
            stop();
            why_ = "bindfs did not mount within 10 s: " + read_file(said);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

FuseFolder::~FuseFolder()
{
    stop();
}

void FuseFolder::stop()
{
    // Nothing to stop when fork failed, bindfs already ended, or stop ran before.
    if (pid_ <= 0)
        return;
    // bindfs unmounts on SIGTERM; one that will not end is killed, and its mount, which nobody
    // serves then, is taken away.
    ::kill(pid_, SIGTERM);
    if (!ended_within(pid_, longest_wait)) {
        ::kill(pid_, SIGKILL);
        ended_within(pid_, longest_wait);
    }
    pid_ = -1;
    struct statfs info {};
    // Detaches when statfs still shows FUSE, and also when statfs fails, which is treated as a
    // possibly dead mount. MNT_DETACH lets the unmount go through even while something still holds
    // the folder.
    if (::statfs(folder_.c_str(), &info) != 0 || info.f_type == FUSE_SUPER_MAGIC)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

} // namespace harvester::testing
