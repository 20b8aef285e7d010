#pragma once

#include "store/record_files.h"

#include <future>

namespace harvester {

// The sync of one group's files, run on a thread of its own while the harvest goes on fetching
// and writing the next rows: the disk's write of a group then costs no time of the fetches. The
// group's records wait until it returns; one group is synced at a time.
class SyncBeside {
public:
    SyncBeside() = default;
    // Waits for a sync still running: its files stay open until it returns.
    ~SyncBeside();
    SyncBeside(const SyncBeside&) = delete;
    SyncBeside& operator=(const SyncBeside&) = delete;

    // Starts syncing `files`; a sync started before must have been waited for.
    void start(FileSyncs files);
    // Whether a sync was started and not yet waited for.
    bool started() const { return sync_.valid(); }
    // Whether the sync started has returned, so that wait() will not block.
    bool returned() const;
    // Waits for the sync started; fails as FileSyncs::sync does.
    void wait();

private:
    std::future<void> sync_;
};

} // namespace harvester
