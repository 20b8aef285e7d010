#include "harvest/listing_reader.h"

#include "harvest/site_root.h"

namespace harvester {

namespace {

// Markers of a listing page, with their lengths: the offsets below are counted on them.
const ByteString category_marker = "class=ac>";               // 9
const ByteString page_link = "?page_=";                       // 7
const ByteString parameter_end = "&";                         // 1
const ByteString tag_start = "<";                             // 1
const ByteString table_cell = "<TD width=90 class=lline>";    // 25, the first cell of a row
const ByteString row_separator = "<TR valign=top>";           // 15
const ByteString product_path = "descr/";                     // 6
const ByteString quote = "'";                                 // 1
const ByteString picture = "src=";                            // 4
const ByteString picture_upper = "SRC=";                      // 4
const ByteString name_link = "class=big";                     // 9
const ByteString name_span = "<SPAN class=";                  // 12
const ByteString summary_start = "<BR>";                      // 4
const ByteString bullet_picture = "img/bul_15.gif\"";         // 15, shown where a row has no picture

} // namespace

ListingHead ListingReader::read_listing_head(LineList& lines, std::int32_t page)
{
    ListingHead head;

    // Line 0 goes before the first test; an empty list fails with the index failure.
    do {
        lines.remove_line(0);
    } while (find(category_marker, lines.line_ref(0)) == 0);

    work_.load(lines.line(0));
    work_.erase_front(work_.find(category_marker) + 8);
    head.category = work_.copy_front(work_.find(tag_start) - 1);

    // Every link on a line counts; the walk ends with the first line that lifts the largest
    // page number above the current page.
    for (std::int32_t i = 0; i < lines.count(); ++i) {
        if (find(page_link, lines.line_ref(i)) != 0) {
            work_.load(lines.line(i));
            while (work_.find(page_link) != 0) {
                work_.erase_front(work_.find(page_link) + 6);
                const std::int32_t v = to_int_or(work_.copy_front(work_.find(parameter_end) - 1), -1);
                if (v > head.largest_page)
                    head.largest_page = v;
            }
        }
        if (head.largest_page > page)
            break;
    }
    return head;
}

bool ListingReader::first_row(LineList& lines)
{
    if (find(table_cell, lines.line_ref(0)) == 0) {
        do {
            lines.remove_line(0);
            if (lines.count() == 0)
                break;
        } while (find(table_cell, lines.line_ref(0)) == 0);
    }
    if (lines.count() == 0)
        return false;

    work_.load(lines.line(0));
    // Drops "<TD" with what comes before it, so that the first row's cell marker no longer
    // matches and next_row finds the following row's.
    work_.erase_front(work_.find(table_cell) + 2);
    return true;
}

NextRow ListingReader::next_row()
{
    NextRow next;
    ListingRow& values = next.row;

    ByteString row = work_.copy_front(work_.find(row_separator));

    // Cutting the row off moves the work line's read position only: the rest is not copied.
    next.more = work_.find(table_cell) != 0;
    if (next.more)
        work_.erase_front(work_.find(table_cell));

    if (find(product_path, row) != 0) {
        erase(row, 1, find(product_path, row) - 1);
        values.product_url = site_root + copy_of(row, 1, find(quote, row) - 1);
    }

    if (find(picture, row) != 0 || find(picture_upper, row) != 0) {
        const std::int32_t d = find(picture, row) != 0 ? find(picture, row) : find(picture_upper, row);
        // d + 5 steps over the marker and its opening quote.
        const std::int32_t e = find_from(quote, row, d + 5);
        values.image_url = copy_of(row, d + 5, e - d - 5);
        if (first_byte_is(values.image_url, '.'))
            values.image_url =
                short_site_root + copy_of(values.image_url, 2, length(values.image_url) - 1);
        if (find(bullet_picture, values.image_url) != 0)
            values.image_url.clear();
    }

    // The name follows "class=big" and the ">" after it, or a 4-byte span class such as "new>".
    erase(row, 1, find(name_link, row) + 9);
    if (find(name_span, row) != 0)
        erase(row, 1, find(name_span, row) + 15);
    values.name = trim(copy_of(row, 1, find(tag_start, row) - 1));

    erase(row, 1, find(summary_start, row) + 3);
    values.summary = trim(copy_of(row, 1, find(tag_start, row) - 1));

    return next;
}

} // namespace harvester
