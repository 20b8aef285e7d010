// Addresses that hold blanks and control bytes, as listings, product pages and list lines write
// them: the harvest fetches them with those bytes percent-encoded, and stores what they lead to
// as it does for the same pages at plain addresses.

#include "support/harvest_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

const ByteString blanks_category = "\xCF\xF0\xEE\xE1\xE5\xEB\xFB"; // "Пробелы"

// Three rows: a picture on the listing, a product page with its picture, and a product page
// that names a zoomed picture.
ByteString three_rows(const std::string& listing_picture, const std::string& page,
                      const std::string& zoomed_page)
{
    return listing_page(blanks_category,
                        listing_row("", listing_picture, "Listing picture", "one")
                            + listing_row(page, "", "Product page", "two")
                            + listing_row(zoomed_page, "", "Zoomed picture", "three"));
}

// The sample's page 1002, its zoomed picture at `path` on the site.
std::string page_with_zoomed_picture(const std::string& path)
{
    const std::string sample_path = "jpg_zoom/1002.jpg";
    std::string page = sample_file("descr/1002.html");
    page.replace(page.find(sample_path), sample_path.size(), path);
    return page;
}

class AddressBytesTest : public HarvestTest {};

TEST_F(AddressBytesTest, AddressesWithBlanksAndControlBytesAreFetchedPercentEncoded)
{
    // The same rows at plain addresses, to compare with.
    serve_category("plain.html",
                   three_rows("./img/p/1001.jpg", "descr/1001.html", "descr/1002.html"));
    ASSERT_EQ(run(site_address("plain.html")), RunEnd::returned);
    const std::vector<StoredRecord> reference = records();
    ASSERT_EQ(reference.size(), 3u);
    ASSERT_TRUE(reference[1].page_text.has_value());
    ASSERT_TRUE(reference[2].page_text.has_value());
    reset();

    // The category's address as a list line that ends in a blank gives it.
    const std::string listing = "blank list.html ";
    const std::string zoomed_page = page_with_zoomed_picture("jpg_zoom/e f\x7F.jpg");
    serve_category("blank%20list.html%20",
                   three_rows("./img/a b.jpg", "descr/a b.html", "descr/c\td.html"));
    serve("img/a%20b.jpg", sample_file("img/p/1001.jpg"));
    serve("descr/a%20b.html", sample_file("descr/1001.html"));
    serve("descr/c%09d.html", zoomed_page);
    serve("jpg_zoom/e%20f%7F.jpg", sample_file("jpg_zoom/1002.jpg"));

    ASSERT_EQ(run(site_address(listing)), RunEnd::returned);

    EXPECT_TRUE(ended_with_category_done());
    EXPECT_EQ(records(), reference);
    EXPECT_EQ(read_file(working(picture_file(1))), sample_file("img/p/1001.jpg"));
    EXPECT_EQ(read_file(working(page_copy_file(2))), sample_file("descr/1001.html"));
    EXPECT_EQ(read_file(working(picture_file(2))), sample_file("jpg/1001.jpg"));
    EXPECT_EQ(read_file(working(page_copy_file(3))), zoomed_page);
    EXPECT_EQ(read_file(working(picture_file(3))), sample_file("jpg_zoom/1002.jpg"));
    // Every fetch went out, in the run's order, with its bytes encoded.
    const std::vector<std::string> sent = {"blank%20list.html%20",
                                           "img/a%20b.jpg",
                                           "descr/a%20b.html",
                                           "jpg/1001.jpg",
                                           "descr/c%09d.html",
                                           "jpg_zoom/e%20f%7F.jpg",
                                           "blank%20list.html%20?page_=1"};
    std::vector<std::string> expected_targets;
    for (const std::string& path : sent)
        expected_targets.push_back(site_address(path));
    EXPECT_EQ(server_.targets(), expected_targets);
}

} // namespace
