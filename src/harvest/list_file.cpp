/*
 * Splits a list file's bytes into lines, leaving out a UTF-8 byte-order mark only when it comes
 * first.
 */
#include "harvest/list_file.h"

namespace harvester {

namespace {
const ByteString utf8_byte_order_mark = "\xEF\xBB\xBF";
}

LineList list_file_lines(const ByteString& bytes)
{
    LineList lines;
    if (bytes.starts_with(utf8_byte_order_mark))
        lines.set_text(bytes.substr(utf8_byte_order_mark.size()));
    else
        lines.set_text(bytes);
    return lines;
}

} // namespace harvester
