/*
 * Builds the paths of a record's page copy and picture from its number.
 */
#include "store/file_names.h"

namespace harvester {

ByteString page_copy_path(std::int32_t n)
{
    return "html/" + int_text(n) + ".htm";
}

ByteString image_path(std::int32_t n)
{
    return "images/" + repeat_char('0', 8 - length(int_text(n))) + int_text(n) + ".jpg";
}

} // namespace harvester
