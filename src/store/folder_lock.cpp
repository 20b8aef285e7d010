#include "store/folder_lock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

namespace harvester {

namespace {

// The locks this process holds, by the folder's real path.
std::map<std::string, std::weak_ptr<FolderLock>>& held_locks()
{
    static std::map<std::string, std::weak_ptr<FolderLock>> locks;
    return locks;
}

std::string real_path_of(const std::string& folder)
{
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr)
        return folder;
    return resolved;
}

} // namespace

std::shared_ptr<FolderLock> FolderLock::take(const std::string& folder)
{
    const std::string key = real_path_of(folder);
    if (std::shared_ptr<FolderLock> held = held_locks()[key].lock())
        return held;

    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Nothing to lock; whatever the run then does fails as it would without the lock.
        return std::shared_ptr<FolderLock>(new FolderLock(-1, key));
    }
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return nullptr;
    }
    // A file system without flock() cannot guard the folder; the run goes on unguarded there.
    std::shared_ptr<FolderLock> lock(new FolderLock(fd, key));
    held_locks()[key] = lock;
    return lock;
}

FolderLock::~FolderLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing the only descriptor releases the lock
    auto& locks = held_locks();
    const auto entry = locks.find(folder_);
    if (entry != locks.end() && entry->second.expired())
        locks.erase(entry);
}

} // namespace harvester
