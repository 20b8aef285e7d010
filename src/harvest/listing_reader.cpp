#include "harvest/listing_reader.h"

#include "harvest/site_root.h"
#include "text/marker_cut.h"

namespace harvester {

namespace {

// Markers of a listing page. Every cut below is worked out from them.
const ByteString category_marker = "class=ac>";
const ByteString page_link = "?page_=";
const ByteString parameter_end = "&";
const ByteString tag_start = "<";
const ByteString tag_end = ">";
const ByteString table_cell = "<TD width=90 class=lline>"; // the first cell of a row
const ByteString cell_tag = "<TD";                         // the start of table_cell
const ByteString row_separator = "<TR valign=top>";
const ByteString product_path = "descr/";
const ByteString quote = "'";
const ByteString picture = "src=";
const ByteString picture_upper = "SRC=";
const ByteString name_link = "class=big";
const ByteString name_span = "<SPAN class=";
const ByteString summary_start = "<BR>";
const ByteString bullet_picture = "img/bul_15.gif\""; // shown where a row has no picture

// The class of a name span, with its ">", is 4 bytes long, as "new>" is.
constexpr std::int32_t span_class_length = 4;

// Cuts the work line up to and including the first `marker`.
void cut_through(WorkLine& work, const ByteString& marker)
{
    work.erase_front(marker_end(marker, work.find(marker)));
}

// The largest of `largest` and the page numbers that the links on `line` name.
std::int32_t largest_link_on(WorkLine& work, const ByteString& line, std::int32_t largest)
{
    work.load(line);
    while (work.find(page_link) != 0) {
        cut_through(work, page_link);
        const std::int32_t v = to_int_or(work.copy_front(work.find(parameter_end) - 1), -1);
        if (v > largest)
            largest = v;
    }
    return largest;
}

} // namespace

ListingHead ListingReader::read_listing_head(LineList& lines, std::int32_t page)
{
    ListingHead head;

    // Line 0 goes before the first test; an empty list fails with the index failure.
    do {
        lines.remove_line(0);
    } while (find(category_marker, lines.line_ref(0)) == 0);

    work_.load(lines.line(0));
    cut_through(work_, category_marker);
    head.category = work_.copy_front(work_.find(tag_start) - 1);

    // Every link on a line counts; the walk ends with the first line that lifts the largest
    // page number above the current page.
    for (std::int32_t i = 0; i < lines.count(); ++i) {
        if (find(page_link, lines.line_ref(i)) != 0)
            head.largest_page = largest_link_on(work_, lines.line(i), head.largest_page);
        if (head.largest_page > page)
            break;
    }
    return head;
}

std::int32_t ListingReader::last_page_linked(const LineList& lines)
{
    std::int32_t largest = 0;
    WorkLine work;
    for (std::int32_t i = 0; i < lines.count(); ++i)
        if (find(page_link, lines.line_ref(i)) != 0)
            largest = largest_link_on(work, lines.line(i), largest);
    return largest;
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
    work_.erase_front(marker_end(cell_tag, work_.find(table_cell)));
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
        const ByteString& marker = find(picture, row) != 0 ? picture : picture_upper;
        // The address begins after the marker and its opening quote.
        const std::int32_t start = find(marker, row) + length(marker) + length(quote);
        const std::int32_t end = find_from(quote, row, start);
        values.image_url = copy_of(row, start, end - start);
        if (first_byte_is(values.image_url, '.'))
            values.image_url =
                short_site_root + copy_of(values.image_url, 2, length(values.image_url) - 1);
        if (find(bullet_picture, values.image_url) != 0)
            values.image_url.clear();
    }

    // The name follows "class=big" and the ">" after it, or a name span and its class.
    erase(row, 1, bytes_through(name_link, row) + length(tag_end));
    if (find(name_span, row) != 0)
        erase(row, 1, bytes_through(name_span, row) + span_class_length);
    values.name = trim(copy_of(row, 1, find(tag_start, row) - 1));

    erase(row, 1, bytes_through(summary_start, row));
    values.summary = trim(copy_of(row, 1, find(tag_start, row) - 1));

    return next;
}

} // namespace harvester
