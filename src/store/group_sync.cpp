#include "store/group_sync.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace harvester {

namespace {

// Local file systems whose syncfs writes every dirty file and folder entry and waits for the
// disk to confirm them. Only those the kernel's own code shows to do so are here: a file system
// missing from the list is slower (a sync of each file) but not less safe.
constexpr std::int64_t whole_file_system_syncs[] = {
    EXT4_SUPER_MAGIC,  // ext4, and ext2 and ext3, which share its magic
    XFS_SUPER_MAGIC,   // xfs
    BTRFS_SUPER_MAGIC, // btrfs
    F2FS_SUPER_MAGIC,  // f2fs
    // In memory, nothing to make durable: one syncfs costs nothing there.
    TMPFS_MAGIC, // tmpfs
    RAMFS_MAGIC, // ramfs
};

} // namespace

GroupSync group_sync_for(std::int64_t type)
{
    return std::ranges::find(whole_file_system_syncs, type) != std::end(whole_file_system_syncs)
               ? GroupSync::whole_file_system
               : GroupSync::each_file;
}

GroupSync group_sync_of(int fd)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return GroupSync::each_file;
    // Where f_type is a 32-bit int, the magics with the high bit set come out negative.
    using Type = decltype(info.f_type);
    return group_sync_for(
        static_cast<std::int64_t>(static_cast<std::make_unsigned_t<Type>>(info.f_type)));
}

} // namespace harvester
