#pragma once

#include "text/byte_string.h"
#include "text/line_list.h"

#include <cstdint>

namespace harvester {

// Fetches a product page into `lines`, saves its page copy for record `number` before anything
// changes, then cleans it (clean_product_page). Gives the maker.
ByteString read_product_page(const ByteString& product_url, std::int32_t number, LineList& lines,
                             ByteString& image_url);

// The reading of a page already in `lines`, without network or files: takes the picture
// address into `image_url` (left as it is when the page names none), cuts `lines` down to
// the description block, and gives the maker (possibly empty).
ByteString clean_product_page(LineList& lines, ByteString& image_url);

} // namespace harvester
