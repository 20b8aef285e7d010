#pragma once

// A folder on FUSE, for tests of what the program does where syncfs makes nothing durable (the
// kernel does not pass it on to a FUSE file system): bindfs mounted over the folder itself, so
// that everything in it stays where it was and every access goes through FUSE.

#include "support/temp_folder.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace harvester::testing {

// The mount lies in the test process's mount namespace of its own (support/mount_namespace.h),
// which the programs it starts afterwards share. bindfs runs in the foreground as a child of the
// thread that made the object, told to end, and so to unmount, when that thread ends: a killed
// test leaves neither the mount nor bindfs behind. Every wait is bounded.
class FuseFolder {
public:
    explicit FuseFolder(std::filesystem::path folder);
    // Why no folder can be put on FUSE here (no mount namespace of its own, no /dev/fuse); empty
    // when one can. bindfs itself is not looked for: scripts/install-deps installs it.
    static std::string unavailable();
    // Unmounts the folder and waits for bindfs to end.
    ~FuseFolder();
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    bool mounted() const { return pid_ > 0; }
    // Why the folder is not on FUSE: no mount namespace, no bindfs, what bindfs said.
    const std::string& why() const { return why_; }

private:
    void stop();

    std::filesystem::path folder_;
    TempFolder said_; // what bindfs writes to stdout and stderr
    pid_t pid_ = -1;
    std::string why_;
};

} // namespace harvester::testing
