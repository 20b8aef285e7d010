/*
 * Compares a file on the disk with its journal note and reports the first difference it finds, in
 * the order presence, size, digest.
 */
#include "store/file_damage.h"

#include <exception>
#include <optional>

namespace harvester {

std::string file_damage(const ByteString& path, const FileNote& noted)
{
    std::optional<FileNote> found;
    try {
        found = note_of_file(path);
    } catch (const std::exception& failure) {
        // A file that cannot be read for its note is reported by the reason the read threw, not as
        // an error raised to the caller.
        return failure.what();
    }
    return note_damage(found, noted);
}

std::string note_damage(const std::optional<FileNote>& found, const FileNote& noted)
{
    if (!found)
        return "missing";
    if (found->size != noted.size)
        return std::to_string(found->size) + " bytes, journal " + std::to_string(noted.size);
    if (found->sha256 != noted.sha256)
        return "another digest";
    return {};
}

} // namespace harvester
