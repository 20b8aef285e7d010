#pragma once

#include <memory>
#include <string>

namespace harvester {

// An exclusive lock on a working folder, so that two programs never take the same record
// numbers and overwrite each other's page copies and pictures. It is a flock() on the folder
// itself: nothing is written into the folder, the kernel drops it with the process (also after
// a kill), and it leaves SQLite's own locks on zevaro.mdb alone. Within one process the lock is
// shared: a batch holds it over its runs, and each run's own take finds it held already.
class FolderLock {
public:
    // Locks `folder` without waiting; null when another process holds it. A folder that
    // cannot be opened is not locked either: the run then fails on its files as it always has.
    static std::shared_ptr<FolderLock> take(const std::string& folder = ".");

    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    FolderLock(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
    int fd_;
    std::string folder_;
};

} // namespace harvester
