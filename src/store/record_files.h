#pragma once

#include "text/byte_string.h"

#include <cstdint>
#include <optional>
#include <string>

namespace harvester {

// What a record's journal entry keeps of a file it names (its page copy or its picture), so
// that a later check can tell a whole file from a cut, changed or missing one.
struct FileNote {
    std::int64_t size = 0;
    std::string sha256;

    bool operator==(const FileNote&) const = default;
};

bool file_exists(const ByteString& path);

// The note of the file at `path` as it is now; none when there is no file. Fails with
// "Cannot read file "%s". %s" when it is there but cannot be read.
std::optional<FileNote> note_of_file(const ByteString& path);

// The same, once the file's bytes are on the disk (fdatasync). The record that names the file
// is committed after this: a power cut must not leave a record whose file was only in memory.
// Fails with "Cannot sync file "%s". %s" when the disk does not take it.
std::optional<FileNote> sync_file(const ByteString& path);

// Puts the entries of files made in the folder of `path` on the disk (fsync of the folder),
// so that a new file does not vanish in a power cut while the record naming it stays.
void sync_folder_of(const ByteString& path);

} // namespace harvester
