#pragma once

#include "text/byte_string.h"
#include "text/line_list.h"

namespace harvester {

// The lines of a list file's bytes, one category address each, split at CR, LF and CR LF as
// LineList::set_text splits them. A UTF-8 byte-order mark at the very start (EF BB BF, which
// editors put before the text they save) is not part of the first line; anywhere else the bytes
// stay as they are.
LineList list_file_lines(const ByteString& bytes);

} // namespace harvester
