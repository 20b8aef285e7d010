#pragma once

#include "store/record_files.h"
#include "text/byte_string.h"

#include <optional>
#include <string>

namespace harvester {

// What is wrong with the file at `path` against the note its journal entry keeps: "missing",
// "N bytes, journal N", "another digest", or why it could not be read; empty when it is whole.
std::string file_damage(const ByteString& path, const FileNote& noted);

// The same for a file whose note is `found` (none for a file that is not there), wherever it is
// kept.
std::string note_damage(const std::optional<FileNote>& found, const FileNote& noted);

} // namespace harvester
