#pragma once

#include "text/byte_string.h"

#include <cstdint>

namespace harvester::bench {

// Pages for the reader benchmarks, in Windows-1251 with CR LF line ends and the markers the
// readers cut at; the same bytes for the same arguments.

// A listing page of about `size` bytes: head, category line, page links, and the product
// table on one line, which takes nearly all of the size.
ByteString listing_page_of_size(std::int64_t size);

// A listing page of about `line_count` short lines around the category line and before a
// table of a few rows.
ByteString listing_page_of_lines(std::int64_t line_count);

// A product page of about `size` bytes in lines of 80 to 400 bytes: head, picture, maker,
// the description with a discount row, foot.
ByteString product_page_of_size(std::int64_t size);

// A product page of about `line_count` short lines, a third each in the head, in the
// description and in the foot.
ByteString product_page_of_lines(std::int64_t line_count);

} // namespace harvester::bench
