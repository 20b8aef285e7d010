#pragma once

#include "text/byte_string.h"

#include <cstdint>

namespace harvester {

// The seven values appended per product, in the table's column order.
struct ProductRecord {
    std::int32_t number = 0;
    ByteString category;
    ByteString maker;
    ByteString name;
    ByteString image_file;
    ByteString summary;
    ByteString page_text;
};

} // namespace harvester
