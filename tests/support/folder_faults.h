#pragma once

// Folders that refuse new files or run out of space, for tests of how the harvest takes it. Root
// passes every permission bit, so the strong way is a mount: the first mount moves the test
// process into a mount namespace of its own, and every mount goes with the process whatever way
// it ends. Where mounting is not allowed, each helper falls back to a weaker way and says which;
// those ways, acting as an ordinary user and a file size limit, serve tests of their own too.

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harvester::testing {

// Makes a process that runs as root act as the user nobody (seteuid) for the object's lifetime,
// so that permission bits count for it as for any ordinary user. A process that is not root is
// left as it is: the bits count for it already.
class ActingAsNobody {
public:
    ActingAsNobody();
    ~ActingAsNobody();
    ActingAsNobody(const ActingAsNobody&) = delete;
    ActingAsNobody& operator=(const ActingAsNobody&) = delete;

    // Running as root still: there is no user nobody, or the switch was refused; why() says which.
    bool failed() const { return !why_.empty(); }
    const std::string& why() const { return why_; }

private:
    bool acting_ = false;
    std::string why_;
};

// Limits the size of every file the process writes to `limit` bytes for the object's lifetime,
// with SIGXFSZ ignored, so that a write past the limit comes back short or fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_limit_{};
    void (*saved_handler_)(int) = nullptr;
};

// Makes `folder` refuse new files for the object's lifetime, as strongly as this process may:
// 1. a read-only bind mount of the folder on itself: creating a file gives EROFS, also to root;
// 2. for an ordinary user, the folder's write bits cleared: EACCES;
// 3. for root without mounts, the write bits cleared and the process acting as the user nobody
//    (seteuid) until the object goes, with the folder's siblings, the files beside it and the
//    way to them opened to that user: EACCES. Files opened before keep working, so a database
//    connection opened before stays usable.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False when no way worked; why() says what was tried.
    bool active() const { return refusal_ != 0; }
    // The errno with which creating a file in the folder now fails.
    int refusal() const { return refusal_; }
    const std::string& why() const { return why_; }

private:
    void undo();

    std::filesystem::path folder_;
    int refusal_ = 0;
    bool mounted_ = false;
    std::optional<ActingAsNobody> nobody_;
    std::string why_;
    // Permissions changed by the fallbacks, to be put back.
    std::vector<std::pair<std::filesystem::path, std::filesystem::perms>> saved_;
};

// Lets a test run the (empty) `folder` out of space: a small file system is mounted on it when
// the object is made, and fill() fills it up. Where mounting is not allowed, fill() limits the
// size of every file the process writes instead, with SIGXFSZ ignored, so that a write past the
// limit comes back short or fails with EFBIG. Either way a write that needs more room fails.
class FullDisk {
public:
    explicit FullDisk(std::filesystem::path folder, std::uintmax_t size = 256 * 1024);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    // How writes are made to fail: the mount, or the file size limit and why there is no mount.
    const std::string& how() const { return how_; }

    // From now on writes into the folder that need more room fail: the file system is filled
    // with a file of its own, or, without one, every file is limited to `size_limit` bytes.
    void fill(std::uintmax_t size_limit);
    // Gives the room back.
    void release();

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::optional<FileSizeLimit> limit_;
    std::string how_;
};

} // namespace harvester::testing
