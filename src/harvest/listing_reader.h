#pragma once

#include "text/byte_string.h"
#include "text/line_list.h"
#include "text/work_line.h"

#include <cstdint>

namespace harvester {

// The values cut out of one listing row; each is empty unless the row yields it.
struct ListingRow {
    ByteString product_url;
    ByteString image_url;
    ByteString name;
    ByteString summary;
};

struct ListingHead {
    ByteString category;
    std::int32_t largest_page = 0;
};

struct NextRow {
    ListingRow row;
    bool more = false; // whether the work line holds another row after this one
};

// Reads a listing page held as lines: its head, then its product table row by row. The
// reader owns the work line, the table line being cut into rows.
class ListingReader {
public:
    // Drops lines from the top of `lines` up to the category line. Fails with the index
    // failure when no line after the first carries the category marker.
    ListingHead read_listing_head(LineList& lines, std::int32_t page);
    // The largest page number any line of `lines` links to; 0 for none. For progress: it
    // decides nothing.
    static std::int32_t last_page_linked(const LineList& lines);
    // Drops lines until the table line is first and loads the work line; false when none.
    bool first_row(LineList& lines);
    // Cuts the next row off the work line.
    NextRow next_row();

    // The part of the work line not yet cut off.
    ByteString work_line() const { return ByteString(work_.rest()); }

private:
    WorkLine work_;
};

} // namespace harvester
