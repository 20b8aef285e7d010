/*
 * Checks the two relative paths a record number gives: the page copy under html/ with the number
 * in plain decimal, and the picture under images/ left-padded with zeros to at least eight
 * characters, the sign included.
 */
#include "store/file_names.h"

#include <gtest/gtest.h>

#include <vector>

using namespace harvester;

namespace {

struct NameCase {
    std::int32_t n;
    ByteString page_copy;
    ByteString image;
};

} // namespace

TEST(FileNames, PageCopyIsUnpaddedPictureIsPaddedToEight)
{
    // Numbers of nine or more characters show that the padding never cuts a longer number; the
    // lowest int32 comes out as eleven characters.
    const std::vector<NameCase> cases = {
        {1, "html/1.htm", "images/00000001.jpg"},
        {7, "html/7.htm", "images/00000007.jpg"},
        {123, "html/123.htm", "images/00000123.jpg"},
        {0, "html/0.htm", "images/00000000.jpg"},
        {-5, "html/-5.htm", "images/000000-5.jpg"}, // the minus counts toward the eight
        {12345678, "html/12345678.htm", "images/12345678.jpg"},
        {123456789, "html/123456789.htm", "images/123456789.jpg"},
        {1234567890, "html/1234567890.htm", "images/1234567890.jpg"},
        {-2147483647 - 1, "html/-2147483648.htm", "images/-2147483648.jpg"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(page_copy_path(c.n), c.page_copy) << "row: " << c.n;
        EXPECT_EQ(image_path(c.n), c.image) << "row: " << c.n;
    }
}
