/*
 * Implements the scoped fault helpers: each constructor changes process or file system state, and
 * the destructor puts it back. ReadOnlyFolder and FullDisk try a mount first when
 * own_mount_namespace() returns empty. Otherwise they fall back: ReadOnlyFolder to permission
 * bits, with ActingAsNobody for root, and FullDisk to FileSizeLimit. Saved permissions, rlimits
 * and the signal handler are restored on the way out, permissions in reverse order of saving.
 */
#include "support/folder_faults.h"

#include "support/mount_namespace.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace harvester::testing {

namespace fs = std::filesystem;

namespace {

// Write bits are removed for all three classes together, so no class of user may create files.
constexpr fs::perms all_write =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

} // namespace

ActingAsNobody::ActingAsNobody()
{
    // A process that is not root leaves acting_ false and why_ empty: failed() is false and the
    // destructor does nothing.
    if (::geteuid() != 0)
        return;
    const passwd* nobody = ::getpwnam("nobody");
    // A nobody with uid 0 would keep root's rights, so it counts as a failure.
    if (nobody == nullptr || nobody->pw_uid == 0) {
        why_ = "running as root and there is no user nobody to act as";
        return;
    }
    // Only the effective uid changes. The real and saved uids stay 0, which is what lets the
    // destructor switch back with seteuid(0).
    if (::seteuid(nobody->pw_uid) != 0) {
        why_ = std::string("cannot act as nobody: ") + std::strerror(errno);
        return;
    }
    acting_ = true;
}

ActingAsNobody::~ActingAsNobody()
{
    if (acting_ && ::seteuid(0) != 0)
        std::abort(); // the tests after this one would run with the wrong rights
}

FileSizeLimit::FileSizeLimit(std::uintmax_t limit)
{
    if (::getrlimit(RLIMIT_FSIZE, &saved_limit_) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot read the file size limit");
    // SIGXFSZ is ignored before the limit is lowered, so a write past the limit returns an error
    // instead of ending the process. If setting the limit fails, the handler is put back.
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_limit_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // limit again.
    small.rlim_cur = static_cast<rlim_t>(limit);
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        const int error = errno;
        std::signal(SIGXFSZ, saved_handler_);
        throw std::system_error(error, std::generic_category(), "cannot set a file size limit");
    }
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    std::signal(SIGXFSZ, saved_handler_);
}

ReadOnlyFolder::ReadOnlyFolder(fs::path folder) : folder_(std::move(folder))
{
    // An empty string means this process has its own mount namespace; otherwise the string gives
    // the reason it has none.
    const std::string& no_namespace = own_mount_namespace();
    if (no_namespace.empty()) {
        // A bind mount cannot be made read-only in one step, so the folder is bound on itself and
        // then remounted read-only.
        if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            mounted_ = true;
            if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr)
                == 0) {
                refusal_ = EROFS;
                return;
            }
            why_ = std::string("read-only remount refused: ") + std::strerror(errno) + "; ";
            ::umount2(folder_.c_str(), MNT_DETACH);
            mounted_ = false;
        } else {
            why_ = std::string("bind mount refused: ") + std::strerror(errno) + "; ";
        }
    } else {
        why_ = no_namespace + "; ";
    }

    auto keep = [&](const fs::path& path) {
        // Records the current bits before any change, for undo to put back.
        saved_.emplace_back(path, fs::status(path).permissions());
    };
    if (::geteuid() != 0) {
        keep(folder_);
        fs::permissions(folder_, all_write, fs::perm_options::remove);
        refusal_ = EACCES;
        return;
    }

    // Everything beside the folder stays usable to nobody: the database, the other output
    // folder, and the way down to them from the temporary folder.
    const fs::path parent = folder_.parent_path();
    for (const auto& entry : fs::directory_iterator(parent)) {
        if (entry.path() == folder_)
            continue;
        keep(entry.path());
        // The bits are added, not replaced. Directories get every bit and files get others read
        // and write, so nobody can reach and use the database and the other output folder.
        fs::permissions(entry.path(),
                        entry.is_directory() ? fs::perms::all
                                             : fs::perms::others_read | fs::perms::others_write,
                        fs::perm_options::add);
    }
    keep(parent);
    fs::permissions(parent, fs::perms::all, fs::perm_options::add);
    // Only folders inside the temporary folder are touched on the way up.
    const fs::path temp = fs::temp_directory_path();
    const fs::path inside = parent.lexically_relative(temp);
    // An empty path, or one starting with "..", means the parent is not under the temporary
    // folder, and no ancestor is touched. With temp "/tmp" and parent "/tmp/a/b", only "/tmp/a"
    // gets others_exec, so nobody can pass through it.
    if (!inside.empty() && *inside.begin() != "..")
        for (fs::path up = parent.parent_path(); up != temp && up != up.parent_path();
             up = up.parent_path()) {
            keep(up);
            fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
        }
    keep(folder_);
    fs::permissions(folder_, all_write, fs::perm_options::remove);
    // The switch to nobody comes after every permission change, since those changes need root.
    nobody_.emplace();
    if (nobody_->failed()) {
        why_ += nobody_->why();
        // undo sets refusal_ back to 0, so active() reports that no way worked.
        undo();
        return;
    }
    refusal_ = EACCES;
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    undo();
}

void ReadOnlyFolder::undo()
{
    nobody_.reset(); // back to root first: putting the bits back needs it
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
    // Permissions are restored in reverse order of saving, the folder first. Errors are ignored so
    // that undo, run from the destructor, does not throw.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        std::error_code ignored;
        fs::permissions(it->first, it->second, fs::perm_options::replace, ignored);
    }
    saved_.clear();
    refusal_ = 0;
}

FullDisk::FullDisk(fs::path folder, std::uintmax_t size) : folder_(std::move(folder))
{
    const std::string& no_namespace = own_mount_namespace();
    if (no_namespace.empty()) {
        const std::string options = "size=" + std::to_string(size);
        // A tmpfs of exactly size bytes is mounted over the folder and hides what the folder
        // holds, so the folder is expected to be empty.
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str())
            == 0) {
            mounted_ = true;
            how_ = "a file system of " + std::to_string(size) + " bytes mounted on the folder";
            return;
        }
        // mounted_ stays false, so fill() will use a FileSizeLimit instead.
        how_ = std::string("a file size limit (mounting refused: ") + std::strerror(errno) + ")";
    } else {
        how_ = "a file size limit (" + no_namespace + ")";
    }
}

FullDisk::~FullDisk()
{
    // release() also drops any file size limit that fill() set.
    release();
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

void FullDisk::fill(std::uintmax_t size_limit)
{
    if (mounted_) {
        const int fd =
            ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "cannot make the filler file");
        // The filler is written in 64 KiB blocks. With the default 256 KiB size, the loop stops
        // after about four blocks.
        const std::string block(64 * 1024, 'f');
        // A write that stores less than asked comes when the last room is taken; the next one
        // fails.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        return;
    }
    // A second fill() keeps the first limit and ignores its own size_limit.
    if (!limit_)
        limit_.emplace(size_limit);
}

void FullDisk::release()
{
    if (mounted_) {
        std::error_code ignored;
        // Removing the filler gives the tmpfs its room back. A filler that is already gone is no
        // error.
        fs::remove(folder_ / "filler", ignored);
    }
    limit_.reset();
}

} // namespace harvester::testing
