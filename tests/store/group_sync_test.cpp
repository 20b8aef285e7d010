// How the files of a group of records are put on the disk, by the file system they lie on:
// one syncfs where it is known to reach the disk, a sync of each file and folder elsewhere.

#include "store/group_sync.h"

#include "support/fuse_folder.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// Types that linux/magic.h does not name: file systems built outside the kernel's tree, or
// whose magic stays inside their own sources.
constexpr std::int64_t ceph_super_magic = 0x00c36400; // ceph
constexpr std::int64_t zfs_super_magic = 0x2fc12fc1;  // zfs (OpenZFS)
constexpr std::int64_t jfs_super_magic = 0x3153464a;  // jfs

struct TypeCase {
    const char* file_system;
    std::int64_t type;
    GroupSync way;
};

std::string name_of(GroupSync way)
{
    return way == GroupSync::whole_file_system ? "one syncfs" : "each file and folder";
}

// The way for the file system that holds `folder`, as the program finds it.
GroupSync way_of_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << folder << ": " << std::strerror(errno);
    const GroupSync way = group_sync_of(fd);
    ::close(fd);
    return way;
}

} // namespace

TEST(GroupSync, OneSyncfsOnlyWhereTheFileSystemIsKnownToTakeItToTheDisk)
{
    constexpr GroupSync whole = GroupSync::whole_file_system;
    constexpr GroupSync each = GroupSync::each_file;
    const std::vector<TypeCase> cases = {
        {"ext4, ext3 and ext2", EXT4_SUPER_MAGIC, whole},
        {"xfs", XFS_SUPER_MAGIC, whole},
        {"btrfs", BTRFS_SUPER_MAGIC, whole},
        {"f2fs", F2FS_SUPER_MAGIC, whole},
        {"tmpfs, nothing to make durable", TMPFS_MAGIC, whole},
        {"ramfs, nothing to make durable", RAMFS_MAGIC, whole},
        // The kernel passes no syncfs to FUSE: sshfs, bindfs, ntfs-3g (fuseblk) alike.
        {"fuse", FUSE_SUPER_MAGIC, each},
        {"nfs", NFS_SUPER_MAGIC, each},
        {"cifs", CIFS_SUPER_MAGIC, each},
        {"smb2", SMB2_SUPER_MAGIC, each},
        {"smb", SMB_SUPER_MAGIC, each},
        {"9p", V9FS_MAGIC, each},
        {"ceph", ceph_super_magic, each},
        // Its syncfs is the upper file system's, which may be any, or none with "volatile".
        {"overlayfs", OVERLAYFS_SUPER_MAGIC, each},
        {"zfs, outside the kernel", zfs_super_magic, each},
        {"jfs, not looked into", jfs_super_magic, each},
        {"none", 0, each},
        {"an unknown type", 0x12345678, each},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.file_system);
        EXPECT_EQ(name_of(group_sync_for(c.type)), name_of(c.way));
    }
}

TEST(GroupSync, TheWayOfAnOpenFolderIsThatOfTheFileSystemItLiesOn)
{
    if (const std::string why = FuseFolder::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    TempFolder memory;
    ASSERT_EQ(::mount("tmpfs", memory.path().c_str(), "tmpfs", 0, "size=1m"), 0)
        << std::strerror(errno);
    EXPECT_EQ(name_of(way_of_folder(memory.path())), name_of(GroupSync::whole_file_system));
    ::umount2(memory.path().c_str(), MNT_DETACH);

    TempFolder passed_through;
    const FuseFolder fuse(passed_through.path());
    ASSERT_TRUE(fuse.mounted()) << fuse.why();
    EXPECT_EQ(name_of(way_of_folder(passed_through.path())), name_of(GroupSync::each_file));

    // A descriptor that is no file at all: nothing known, so each file is synced.
    EXPECT_EQ(name_of(group_sync_of(-1)), name_of(GroupSync::each_file));
}
