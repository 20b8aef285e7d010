#pragma once

#include <cstdint>

namespace harvester {

// How the files of a group of records are put on the disk before the records are committed.
enum class GroupSync {
    // One syncfs of the file system: its bytes and folder entries reach the disk with one wait.
    whole_file_system,
    // fdatasync of each file, then fsync of each folder the files lie in: where syncfs is not
    // known to reach the disk. FUSE (sshfs and the like), network and unknown file systems get
    // no syncfs from the kernel, or do not pass it on.
    each_file,
};

// The way for a file system whose statfs gives `type` as its f_type.
GroupSync group_sync_for(std::int64_t type);

// The way for the file system holding the open file `fd`; each_file when it cannot be told.
GroupSync group_sync_of(int fd);

} // namespace harvester
