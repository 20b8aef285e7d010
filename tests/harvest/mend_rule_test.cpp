/*
 * Tests mend_is_no_worse, which compares a record already in the journal with a fresh fetch of the
 * same product and says whether the record may be rewritten. Both sides are built from the same
 * two File values, one for the page and one for the picture. stored fills a JournalRecord, fetched
 * fills a JournalRow, and each case compares before with now.
 */
#include "harvest/mend_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace harvester;

namespace {

// One file of a record: whether it came whole and its size, none for no file.
struct File {
    bool whole = true;
    // An empty size means no bytes of this file came at all.
    std::optional<std::int64_t> size;
};

JournalRecord stored(const File& page, const File& picture)
{
    JournalRecord record;
    // The record counts as whole only when both of its files came whole.
    record.whole = page.whole && picture.whole;
    record.page_whole = page.whole;
    record.picture_whole = picture.whole;
    record.page_size = page.size;
    record.picture_size = picture.size;
    return record;
}

JournalRow fetched(const File& page, const File& picture)
{
    JournalRow row;
    // A file with no size gets no FileNote, so the row carries no copy of it.
    if (page.size)
        row.page_copy = FileNote{*page.size, "-"};
    if (picture.size)
        row.picture = FileNote{*picture.size, "-"};
    // Only a file that did not come whole gets a fault text; a whole one gets an empty text.
    row.page_fault = page.whole ? "" : "HTTP 404";
    row.picture_fault = picture.whole ? "" : "broke off";
    return row;
}

} // namespace

TEST(MendRuleTest, ARecordIsRewrittenOnlyWithWhatIsNoWorseFileByFile)
{
    const File whole_page{true, 1000};
    const File whole_picture{true, 400};
    struct Case {
        const char* row;
        File page_before, picture_before, page_now, picture_now;
        bool rewritten;
    };
    // clang-format off: one case a line reads as a table.
    const std::vector<Case> cases = {
        {"whole now, whatever it was", {false, 10}, {false, 5}, whole_page, whole_picture, true},
        {"a whole record fetched whole again", whole_page, whole_picture, whole_page, whole_picture,
         true},
        {"good texts, a cut picture, the page now 404",
         whole_page,
         {false, 100},
         {false, 40},
         whole_picture,
         false},
        {"good texts, a cut picture, both cut now",
         whole_page,
         {false, 100},
         {false, 900},
         {false, 300},
         false},
        {"a whole record whose page now breaks off",
         whole_page,
         whole_picture,
         {false, 600},
         whole_picture,
         false},
        {"a page cut longer than before",
         {false, 300},
         whole_picture,
         {false, 600},
         whole_picture,
         true},
        {"a page cut as long as before",
         {false, 300},
         whole_picture,
         {false, 300},
         whole_picture,
         true},
        {"a page cut shorter than before",
         {false, 600},
         whole_picture,
         {false, 300},
         whole_picture,
         false},
        {"a page whole now, its picture cut shorter",
         {false, 300},
         {false, 200},
         whole_page,
         {false, 100},
         false},
        {"a page whole now, its picture cut longer",
         {false, 300},
         {false, 100},
         whole_page,
         {false, 200},
         true},
        {"a picture that gave nothing before and nothing now",
         whole_page,
         {false, {}},
         whole_page,
         {false, {}},
         true},
        {"a picture that gave bytes before and nothing now",
         whole_page,
         {false, 50},
         whole_page,
         {false, {}},
         false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(mend_is_no_worse(stored(c.page_before, c.picture_before),
                                   fetched(c.page_now, c.picture_now)),
                  c.rewritten);
    }
}
