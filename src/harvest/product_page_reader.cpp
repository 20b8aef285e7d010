#include "harvest/product_page_reader.h"

#include "fetch/page_fetcher.h"
#include "harvest/product_page_reading.h"
#include "store/file_names.h"

namespace harvester {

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
    ProductPageReading reading(ProductPageReading::Reads::picture);
    for (std::int32_t i = 0; i < lines.count(); ++i)
        reading.take_line(lines.line_ref(i));
    return reading.finish(listing_image_url).image_url;
}

// The lines go through the same reading as a page read in pieces, so that both give the same.
ProductPage clean_product_page(LineList& lines, const ByteString& listing_image_url)
{
    ProductPageReading reading(ProductPageReading::Reads::everything);
    std::int64_t size = 0;
    for (std::int32_t i = 0; i < lines.count(); ++i)
        size += length(lines.line_ref(i)) + 2;
    reading.expect(size);
    for (std::int32_t i = 0; i < lines.count(); ++i)
        reading.take_line(lines.line_ref(i));
    ProductPage page = reading.finish(listing_image_url);
    reading.block_into(lines);
    return page;
}

} // namespace harvester
