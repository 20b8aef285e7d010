#pragma once

#include "store/group_sync.h"
#include "text/byte_string.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harvester {

// What a record's journal entry keeps of a file it names (its page copy or its picture), so
// that a later check can tell a whole file from a cut, changed or missing one.
struct FileNote {
    std::int64_t size = 0;
    std::string sha256;

    bool operator==(const FileNote&) const = default;
};

// The note of the file at `path` as it is now; none when there is no file. Fails with
// "Cannot read file "%s". %s" when it is there but cannot be read.
std::optional<FileNote> note_of_file(const ByteString& path);

// The files that records about to be committed name, put on the disk together: a commit that
// stores a record must not reach the disk before its files, or a power cut could leave a
// record whose files were only in memory, and a resume would trust it.
//
// Where syncfs is known to reach the disk (group_sync.h), sync() syncs the file system of each
// folder the files lie in, which takes their bytes and their folder entries to the disk at once:
// on the disks measured, a sync of one file costs about as much as one of the whole file system,
// so a group of records pays once instead of once a file and once a folder. A syncfs also waits
// for what other programs wrote to the file system; yet the group's own files synced instead
// (writeback started as each was added, fdatasync of each at the group's end, then the folders)
// cost more, alone and while another program wrote 1.5 GB to the same disk. Elsewhere (FUSE,
// network and unknown file systems) each file's bytes are synced (fdatasync) as it is added, and
// sync() syncs each folder the files lie in (fsync), which takes the entries of the files made
// or renamed there since.
class FileSyncs {
public:
    FileSyncs() = default;
    ~FileSyncs();
    FileSyncs(const FileSyncs&) = delete;
    FileSyncs& operator=(const FileSyncs&) = delete;
    // Another takes over the folders added, to sync them (SyncBeside); this one is left empty.
    FileSyncs(FileSyncs&& other) noexcept;
    FileSyncs& operator=(FileSyncs&& other) noexcept;

    // The note of the file at `path` as written, to be synced with the others; none when there
    // is no file. Fails as note_of_file does, and with "Cannot sync file "%s". %s" where the
    // file is synced at once and the disk reports a failure.
    std::optional<FileNote> add(const ByteString& path);
    // The same for a file whose note was taken as it was written (`written`, none when no file
    // was made): the file is not read back. Fails as add does where the file is synced at once.
    std::optional<FileNote> add_written(const ByteString& path, std::optional<FileNote> written);
    // Waits until every file added since the last sync is on the disk with its folder entry,
    // also when it was renamed in its folder since it was added.
    // Fails with "Cannot sync folder "%s". %s" when the disk reports a failure.
    void sync();
    // Whether files were added since the last sync.
    bool pending() const { return !folders_.empty(); }

private:
    void let_go();
    // How the folder of `path` is synced, opened and kept from its first file on.
    GroupSync folder_of_file(const ByteString& path);

    struct OpenFolder {
        int fd;
        ByteString path;
        GroupSync way;
    };
    // The folders of the files added, each open from its first file on, so that a failure to
    // write that file back is reported to the folder's sync.
    std::vector<OpenFolder> folders_;
};

// Puts the entries of files made in the folder of `path` on the disk (fsync of the folder),
// so that a new file does not vanish in a power cut while the record naming it stays.
void sync_folder_of(const ByteString& path);

} // namespace harvester
