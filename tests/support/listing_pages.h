#pragma once

// Listing pages in the site's layout, for tests that serve categories of their own.

#include "text/byte_string.h"

namespace harvester::testing {

// The first cell of every row of a listing's table line.
extern const ByteString listing_cell;
// The start of a table row, which the site writes before every row of the table line.
extern const ByteString listing_row_start;

// One row of a listing's table line from its two cells: the picture cell and the text cell as
// given, between the first cell's tag and the row's end, without the next row's start.
ByteString listing_row_cells(const ByteString& picture_cell, const ByteString& text_cell);

// One row laid out as on the site, followed by the next row's start: the picture cell (with a
// link to `product_path` unless it is empty, and a picture `src` unless that is empty) and the
// text cell with the name and the summary.
ByteString listing_row(const ByteString& product_path, const ByteString& picture_src,
                       const ByteString& name, const ByteString& summary);

// The page links of a first listing page: page 1 as the current one and a link to the second.
extern const ByteString links_to_second_page;

// A listing page of `category` with `page_links` below its head and `table_line` (the rows) as
// its product table; a page without rows has no table.
ByteString listing_page(const ByteString& category, const ByteString& table_line,
                        const ByteString& page_links = links_to_second_page);

} // namespace harvester::testing
