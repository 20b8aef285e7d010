#include "store/sync_beside.h"

#include <chrono>
#include <utility>

namespace harvester {

SyncBeside::~SyncBeside()
{
    if (sync_.valid())
        sync_.wait();
}

void SyncBeside::start(FileSyncs files)
{
    sync_ = std::async(std::launch::async, [files = std::move(files)]() mutable { files.sync(); });
}

bool SyncBeside::returned() const
{
    return sync_.valid() && sync_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void SyncBeside::wait()
{
    // get() lets the future go, whether the sync succeeded or failed.
    sync_.get();
}

} // namespace harvester
