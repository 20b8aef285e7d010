// The listing reader over arbitrary page bytes, driven the way a category run drives it:
// read_listing_head, then first_row, then next_row until a row has no name or no row follows.
// The head fails with the index failure exactly when no line after the first carries the
// category marker; everything after it never fails, and each row it reports as followed by
// another takes bytes off the front of the work line.

#include "check.h"
#include "harvest/listing_reader.h"
#include "harvest/site_root.h"
#include "text/failure.h"

#include <algorithm>
#include <cstdint>
#include <string>

using harvester::ByteString;
using harvester::LineList;
using harvester::ListingReader;

namespace {

const ByteString category_marker = "class=ac>";
const ByteString page_link = "?page_=";
const ByteString table_marker = "<TD width=90 class=lline>";
const ByteString bullet_picture = "img/bul_15.gif\"";

bool contains(const ByteString& s, const ByteString& part)
{
    return s.find(part) != ByteString::npos;
}

bool starts_with(const ByteString& s, const ByteString& part)
{
    return s.compare(0, part.size(), part) == 0;
}

bool trimmed(const ByteString& s)
{
    auto blank_or_control = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    return s.empty() || (!blank_or_control(s.front()) && !blank_or_control(s.back()));
}

// The text after the category marker up to the next "<"; empty without a "<".
ByteString expected_category(const ByteString& line)
{
    const ByteString rest = line.substr(line.find(category_marker) + category_marker.size());
    const std::size_t tag = rest.find('<');
    return tag == ByteString::npos ? ByteString() : rest.substr(0, tag);
}

// The largest number after "?page_=" up to the next "&" (-1 without one), over the lines
// from the top, stopping after the first line that lifts it above `page`.
std::int32_t expected_largest_page(const LineList& lines, std::int32_t page)
{
    std::int32_t largest = 0;
    for (std::int32_t i = 0; i < lines.count() && largest <= page; ++i) {
        ByteString rest = lines.line(i);
        for (std::size_t at = rest.find(page_link); at != ByteString::npos;
             at = rest.find(page_link)) {
            rest = rest.substr(at + page_link.size());
            const std::size_t amp = rest.find('&');
            const ByteString digits = amp == ByteString::npos ? ByteString() : rest.substr(0, amp);
            const std::int32_t value = harvester::to_int_or(digits, -1);
            if (value > largest)
                largest = value;
        }
    }
    return largest;
}

void check_row(const harvester::ListingRow& row)
{
    const ByteString root = harvester::site_root;
    FUZZ_CHECK(row.product_url.empty()
               || (starts_with(row.product_url, root + "descr/") || row.product_url == root));
    FUZZ_CHECK(
        !contains(row.product_url.substr(std::min(row.product_url.size(), root.size())), "'"));
    FUZZ_CHECK(!contains(row.image_url, "'"));
    FUZZ_CHECK(!contains(row.image_url, bullet_picture));
    FUZZ_CHECK(trimmed(row.name) && !contains(row.name, "<"));
    FUZZ_CHECK(trimmed(row.summary) && !contains(row.summary, "<"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const ByteString page_bytes(reinterpret_cast<const char*>(bytes), size);
    // The run's page counter; small values, so that the stop rule of the page links varies.
    const std::int32_t page = std::int32_t(size % 4);

    LineList lines;
    lines.set_text(page_bytes);
    const std::int32_t page_lines = lines.count();
    std::int32_t category_line = -1;
    for (std::int32_t i = 1; i < page_lines && category_line < 0; ++i)
        if (contains(lines.line(i), category_marker))
            category_line = i;

    ListingReader reader;
    harvester::ListingHead head;
    try {
        head = reader.read_listing_head(lines, page);
    } catch (const harvester::Failure&) {
        FUZZ_CHECK(category_line < 0);
        return 0;
    }
    FUZZ_CHECK(category_line > 0);
    FUZZ_CHECK(lines.count() == page_lines - category_line);
    FUZZ_CHECK(head.category == expected_category(lines.line(0)));
    FUZZ_CHECK(head.largest_page == expected_largest_page(lines, page));

    // The table line: the first one from the top that carries the table marker.
    const std::int32_t head_lines = lines.count();
    std::int32_t table_line = -1;
    for (std::int32_t i = 0; i < head_lines && table_line < 0; ++i)
        if (contains(lines.line(i), table_marker))
            table_line = i;
    const bool found = reader.first_row(lines);
    FUZZ_CHECK(found == (table_line >= 0));
    if (!found) {
        FUZZ_CHECK(lines.count() == 0);
        return 0;
    }
    FUZZ_CHECK(lines.count() == head_lines - table_line);
    const ByteString table = lines.line(0);
    FUZZ_CHECK(reader.work_line() == table.substr(table.find(table_marker) + 3));

    // Each row that has another after it shortens the work line, so the rows come to an end
    // within as many steps as the work line has bytes.
    const std::size_t bound = reader.work_line().size() + 1;
    for (std::size_t rows = 0;; ++rows) {
        FUZZ_CHECK(rows <= bound);
        const ByteString before = reader.work_line();
        const harvester::NextRow next = reader.next_row();
        check_row(next.row);
        const ByteString& after = reader.work_line();
        if (!next.more) {
            FUZZ_CHECK(after == before && !contains(before, table_marker));
            break;
        }
        FUZZ_CHECK(after.size() < before.size());
        FUZZ_CHECK(before.compare(before.size() - after.size(), after.size(), after) == 0);
        if (next.row.name.empty())
            break;
    }
    return 0;
}
