#include "harvest/product_page_reader.h"

#include "fetch/page_fetcher.h"
#include "harvest/site_root.h"
#include "store/file_names.h"

namespace harvester {

namespace {

namespace m = product_page_markers;

constexpr std::int32_t none = -1;

// Index of the first line from `from` on that contains `marker`, or none.
std::int32_t first_line_containing(const LineList& lines, const ByteString& marker,
                                   std::int32_t from)
{
    for (std::int32_t i = from; i < lines.count(); ++i)
        if (find(marker, lines.line(i)) != 0)
            return i;
    return none;
}

// The picture address that `marker` starts on line i: from the marker's text after its "/"
// up to the next single quote, behind the site root.
ByteString picture_address(const LineList& lines, std::int32_t i, const ByteString& marker)
{
    ByteString s = lines.line(i);
    erase(s, 1, find(marker, s));
    return site_root + copy_of(s, 1, find(m::quote, s) - 1);
}

// Line 0 never holds the picture or the maker that count: the scans start at line 1.
void take_picture(const LineList& lines, ByteString& image_url)
{
    const std::int32_t plain = first_line_containing(lines, m::picture, 1);
    if (plain != none)
        image_url = picture_address(lines, plain, m::picture);
    const std::int32_t zoomed = first_line_containing(lines, m::zoomed_picture, 1);
    if (zoomed != none)
        image_url = picture_address(lines, zoomed, m::zoomed_picture);
}

ByteString take_maker(const LineList& lines)
{
    const std::int32_t i = first_line_containing(lines, m::maker_heading, 1);
    if (i == none)
        return {};
    ByteString s = lines.line(i);
    erase(s, 1, find(m::maker_heading, s));
    // Without the cell marker this takes the first 8 bytes: the arithmetic on a missing
    // marker's 0 is kept as it is, as for every other marker.
    erase(s, 1, find(m::maker_cell, s) + 8);
    s = copy_of(s, 1, find(m::tag_start, s) - 1);
    if (copy_of(s, 1, 4) == m::no_maker)
        return {};
    return s;
}

// Drops line 0 in any case, and every line above the first later one with the description
// marker; that line is cut to begin at the marker. No such line leaves the list empty.
void cut_description_start(LineList& lines)
{
    if (lines.count() == 0)
        return;
    const std::int32_t start = first_line_containing(lines, m::description_start, 1);
    if (start == none) {
        lines.clear();
        return;
    }
    lines.remove_lines(0, start);
    ByteString s = lines.line(0);
    erase(s, 1, find(m::description_start, s) - 1);
    lines.put_line(0, s);
}

// Cuts the first line with the end marker just before the marker and drops every line after
// it; the cut line stays even when nothing is left of it.
void cut_description_end(LineList& lines)
{
    const std::int32_t e = first_line_containing(lines, m::description_end, 0);
    if (e == none)
        return;
    ByteString s = lines.line(e);
    const std::int32_t p = find(m::description_end, s);
    erase(s, p, length(s) - p + 1);
    lines.put_line(e, s);
    lines.remove_lines(e + 1, lines.count() - e - 1);
}

// Removes the table row of the first discount text: from the nearest line above it that is
// exactly the row start to the first line after that which is exactly the row end. That block
// may end above the discount text, which then stays. A page laid out otherwise (no exact row
// start above, or no exact row end after it) keeps every line: one odd page must not end the
// run.
void remove_discount_block(LineList& lines)
{
    const std::int32_t k = first_line_containing(lines, m::discount_text, 0);
    if (k == none)
        return;
    std::int32_t r = k - 1;
    while (r >= 0 && lines.line(r) != m::row_start)
        --r;
    if (r < 0)
        return;
    std::int32_t t = r + 1;
    while (t < lines.count() && lines.line(t) != m::row_end)
        ++t;
    if (t == lines.count())
        return;
    lines.remove_lines(r, t - r + 1);
}

} // namespace

ByteString read_product_page(const ByteString& product_url, std::int32_t number, LineList& lines,
                             ByteString& image_url)
{
    lines.set_text(page_fetcher::fetch_text(product_url));
    // The raw copy is written before any line changes; a failure here ends the reading.
    lines.save_to_file(page_copy_path(number));
    return clean_product_page(lines, image_url);
}

ByteString clean_product_page(LineList& lines, ByteString& image_url)
{
    take_picture(lines, image_url);
    ByteString maker = take_maker(lines);
    cut_description_start(lines);
    cut_description_end(lines);
    remove_discount_block(lines);
    return maker;
}

} // namespace harvester
