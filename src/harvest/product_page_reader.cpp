#include "harvest/product_page_reader.h"

#include "fetch/page_fetcher.h"
#include "harvest/site_root.h"
#include "store/file_names.h"
#include "text/marker_cut.h"

namespace harvester {

namespace {

namespace m = product_page_markers;

constexpr std::int32_t none = -1;

// Index of the first line from `from` on that contains `marker`, or none. The lines are looked
// at in place: a scan often passes the whole page.
std::int32_t first_line_containing(const LineList& lines, const ByteString& marker,
                                   std::int32_t from)
{
    for (std::int32_t i = from; i < lines.count(); ++i)
        if (find(marker, lines.line_ref(i)) != 0)
            return i;
    return none;
}

// The lines the picture, the maker and the description start are cut from: for each marker,
// the first line from line 1 on that holds it, or none. Line 0 never counts.
struct MarkedLines {
    std::int32_t picture = none;
    std::int32_t zoomed_picture = none;
    std::int32_t maker = none;
    std::int32_t description = none;
};

// One pass finds all four: a page that lacks a marker is read once, not once per marker.
MarkedLines find_marked_lines(const LineList& lines)
{
    MarkedLines found;
    const auto note = [](std::int32_t& first, std::int32_t i, const ByteString& line,
                         const ByteString& marker) {
        if (first == none && find(marker, line) != 0)
            first = i;
    };
    for (std::int32_t i = 1; i < lines.count(); ++i) {
        const ByteString& line = lines.line_ref(i);
        note(found.picture, i, line, m::picture);
        note(found.zoomed_picture, i, line, m::zoomed_picture);
        note(found.maker, i, line, m::maker_heading);
        note(found.description, i, line, m::description_start);
    }
    return found;
}

// The picture address that `marker` starts on line i: from the marker's text after its "/"
// up to the next single quote, behind the site root.
ByteString picture_address(const LineList& lines, std::int32_t i, const ByteString& marker)
{
    ByteString s = lines.line(i);
    erase(s, 1, find(marker, s));
    return site_root + copy_of(s, 1, find(m::quote, s) - 1);
}

// The zoomed picture, when the page has one, wins over the plain one, and either over the
// listing's.
ByteString take_picture(const LineList& lines, const MarkedLines& found,
                        const ByteString& listing_image_url)
{
    if (found.zoomed_picture != none)
        return picture_address(lines, found.zoomed_picture, m::zoomed_picture);
    if (found.picture != none)
        return picture_address(lines, found.picture, m::picture);
    return listing_image_url;
}

ByteString take_maker(const LineList& lines, const MarkedLines& found)
{
    if (found.maker == none)
        return {};
    ByteString s = lines.line(found.maker);
    erase(s, 1, find(m::maker_heading, s));
    // Without the cell marker this cuts off one byte less than the marker's length: the
    // arithmetic on a missing marker's 0 is kept as it is, as for every other marker.
    erase(s, 1, bytes_through(m::maker_cell, s));
    s = copy_of(s, 1, find(m::tag_start, s) - 1);
    if (copy_of(s, 1, length(m::no_maker)) == m::no_maker)
        return {};
    return s;
}

// Drops line 0 in any case, and every line above the first later one with the description
// marker; that line is cut to begin at the marker. No such line leaves the list empty.
void cut_description_start(LineList& lines, const MarkedLines& found)
{
    if (lines.count() == 0)
        return;
    if (found.description == none) {
        lines.clear();
        return;
    }
    lines.remove_lines(0, found.description);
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
    while (r >= 0 && lines.line_ref(r) != m::row_start)
        --r;
    if (r < 0)
        return;
    std::int32_t t = r + 1;
    while (t < lines.count() && lines.line_ref(t) != m::row_end)
        ++t;
    if (t == lines.count())
        return;
    lines.remove_lines(r, t - r + 1);
}

} // namespace

ProductPage read_product_page(const ByteString& product_url, std::int32_t number, LineList& lines,
                              const ByteString& listing_image_url)
{
    lines.set_text(page_fetcher::fetch_text(product_url));
    return read_fetched_product_page(lines, number, listing_image_url);
}

ProductPage read_fetched_product_page(LineList& lines, std::int32_t number,
                                      const ByteString& listing_image_url)
{
    // The raw copy is written before any line changes; a failure here ends the reading.
    lines.save_to_file(page_copy_path(number));
    return clean_product_page(lines, listing_image_url);
}

ByteString product_page_picture(const LineList& lines, const ByteString& listing_image_url)
{
    return take_picture(lines, find_marked_lines(lines), listing_image_url);
}

ProductPage clean_product_page(LineList& lines, const ByteString& listing_image_url)
{
    // Looked for in the page as it came, before the cutting starts.
    const MarkedLines found = find_marked_lines(lines);
    ProductPage page;
    page.image_url = take_picture(lines, found, listing_image_url);
    page.maker = take_maker(lines, found);
    cut_description_start(lines, found);
    cut_description_end(lines);
    remove_discount_block(lines);
    return page;
}

} // namespace harvester
