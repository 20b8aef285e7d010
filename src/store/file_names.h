#pragma once

#include "text/byte_string.h"

#include <cstdint>

namespace harvester {

// html/123.htm: the raw copy of record 123's product page.
ByteString page_copy_path(std::int32_t n);
// images/00000123.jpg: record 123's picture, the number padded with zeros to eight characters.
ByteString image_path(std::int32_t n);

} // namespace harvester
