// The note a record's journal entry keeps of each of its files: size and SHA-256 over every byte,
// however large the file, as read back both by itself and when the file is added to a sync.

#include "store/record_files.h"

#include "support/temp_folder.h"
#include "text/sha256.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace harvester {

void PrintTo(const FileNote& note, std::ostream* out)
{
    *out << note.size << " bytes, SHA-256 " << note.sha256;
}

} // namespace harvester

using namespace harvester;
using namespace harvester::testing;

namespace {

// Bytes that differ from one 64 KiB read to the next, so that a note of the first reads only
// tells from the note of all.
std::string bytes_of_size(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 65536) % 251);
    return bytes;
}

} // namespace

TEST(RecordFiles, TheNoteCoversEveryByteOfTheFile)
{
    const TempFolder folder;
    // Around the reads of 64 KiB, and a picture of a few hundred kilobytes.
    const std::vector<std::size_t> sizes = {0, 1, 65535, 65536, 65537, 3 * 65536 + 123, 400000};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string bytes = bytes_of_size(size);
        const ByteString path = (folder.path() / ("file-" + std::to_string(size))).string();
        write_file(path, bytes);
        const FileNote expected{static_cast<std::int64_t>(size), sha256_hex(bytes)};

        EXPECT_EQ(note_of_file(path), expected);
        FileSyncs syncs;
        EXPECT_EQ(syncs.add(path), expected);
        EXPECT_TRUE(syncs.pending());
        syncs.sync();
        EXPECT_FALSE(syncs.pending());
    }
    EXPECT_EQ(note_of_file((folder.path() / "none").string()), std::nullopt);
}
