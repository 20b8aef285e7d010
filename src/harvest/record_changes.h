#pragma once

#include "store/product_record.h"
#include "store/record_change.h"
#include "store/record_files.h"

#include <optional>
#include <vector>

namespace harvester {

// A picture as a record's history keeps it: "48213 bytes, sha256 9f86d0...".
ByteString picture_value(const FileNote& note);

// What changed between a record as its row held it (`before`, with its picture file's note) and
// the same record fetched again (`after`, its texts as the row would hold them, and its picture's
// note): a "changed" line for each of columns 2 to 7 whose value differs and one for the picture
// where its bytes differ; none for a record the site left as it was. An empty page text is no
// value, as the table has it.
std::vector<ChangeLine> changed_columns(const ProductRecord& before,
                                        const std::optional<FileNote>& picture_before,
                                        const ProductRecord& after,
                                        const std::optional<FileNote>& picture_after);

} // namespace harvester
