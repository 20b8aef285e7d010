// The cleaning of a product page over arbitrary page bytes. It never fails, whatever markers
// the page lacks or misplaces, and it only removes and cuts lines: the page never grows.
// What is left begins at the description marker and holds no end marker; the picture
// address is the listing's or one taken from the page, and the maker holds no tag.

#include "check.h"
#include "harvest/product_page_reader.h"
#include "harvest/site_root.h"

#include <cstdint>
#include <string>

using harvester::ByteString;
using harvester::LineList;
namespace markers = harvester::product_page_markers;

namespace {

bool contains(const ByteString& s, const ByteString& part)
{
    return s.find(part) != ByteString::npos;
}

bool starts_with(const ByteString& s, const ByteString& part)
{
    return s.compare(0, part.size(), part) == 0;
}

// The listing's picture address as the page reader receives it.
const ByteString listing_picture = "http://listing.example/img/p1.jpg";

bool picture_from_listing_or_page(const ByteString& image_url)
{
    if (image_url == listing_picture)
        return true;
    const ByteString root = harvester::site_root;
    if (!starts_with(image_url, root))
        return false;
    const ByteString path = image_url.substr(root.size());
    return (path.empty() || starts_with(path, "jpg/") || starts_with(path, "jpg_zoom"))
           && !contains(path, markers::quote);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    LineList lines;
    lines.set_text(ByteString(reinterpret_cast<const char*>(bytes), size));
    const std::int32_t page_lines = lines.count();

    // Any exception escapes and ends the run as a crash.
    const harvester::ProductPage page = harvester::clean_product_page(lines, listing_picture);

    FUZZ_CHECK(lines.count() <= page_lines);
    FUZZ_CHECK(page_lines > 1 || lines.count() == 0);
    if (lines.count() > 0)
        FUZZ_CHECK(starts_with(lines.line(0), markers::description_start));
    for (std::int32_t i = 0; i < lines.count(); ++i)
        FUZZ_CHECK(!contains(lines.line(i), markers::description_end));

    FUZZ_CHECK(picture_from_listing_or_page(page.image_url));
    FUZZ_CHECK(!contains(page.maker, markers::tag_start));
    FUZZ_CHECK(!starts_with(page.maker, markers::no_maker));
    return 0;
}
