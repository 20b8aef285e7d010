/*
 * Checks that ProductPageReading, fed a page in pieces through take, then finish and take_text,
 * gives the same copy, kept text, picture and maker as splitting the whole page into a LineList,
 * saving it and running clean_product_page. Pieces are cut at every byte around each marker and
 * line break, and at fixed sizes. Two variants of read_product_page and product_page_picture are
 * also checked on FetchedBody pages: one held in a spill file and one held in memory pieces, both
 * past the first MiB with markers straddling 64 KiB blocks.
 */
#include "harvest/product_page_reading.h"

#include "fetch/spill_file.h"
#include "harvest/product_page_reader.h"
#include "support/harvest_fixture.h"
#include "support/temp_folder.h"
#include "text/line_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace m = harvester::product_page_markers;

namespace {

// What a reading gives of a page: its copy's bytes, the text its record keeps, its picture and
// maker.
struct Read {
    // Bytes of the copy file written during the reading.
    ByteString copy;
    // The cleaned lines as text.
    ByteString text;
    ByteString image_url;
    ByteString maker;

    // Defaulted, so one EXPECT_EQ compares all four fields.
    bool operator==(const Read&) const = default;
};

// gtest prints a mismatched Read through this; the copy shows only as a byte count, which keeps
// multi-megabyte pages out of the log.
void PrintTo(const Read& read, std::ostream* out)
{
    *out << "copy of " << read.copy.size() << " bytes, text \"" << read.text << "\", picture \""
         << read.image_url << "\", maker \"" << read.maker << "\"";
}

const ByteString listing_picture = "http://www.zevaro.com/small/1.jpg";

// The page split whole, its copy saved from the lines and the lines cleaned: what every page
// gave before pages were read in pieces.
Read read_whole(const ByteString& page, const TempFolder& folder)
{
    LineList lines;
    // set_text splits the page into lines at CR LF, CR or LF.
    lines.set_text(page);
    const std::filesystem::path copy = folder / "whole.htm";
    // Saved before cleaning, because cleaning rewrites the lines.
    lines.save_to_file(copy.string());
    const ProductPage cleaned = clean_product_page(lines, listing_picture);
    return {read_file(copy), lines.text(), cleaned.image_url, cleaned.maker};
}

// The page handed to a reading in the pieces that `cuts` (ascending offsets) make, each piece
// in a buffer of its own that goes once handed on.
Read read_in_pieces(const ByteString& page, const std::vector<std::size_t>& cuts,
                    const TempFolder& folder)
{
    const std::filesystem::path copy = folder / "pieces.htm";
    // Reads::everything asks for the copy, text, picture and maker together; the copy is written
    // to `copy`.
    ProductPageReading reading(ProductPageReading::Reads::everything, copy.string());
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        // Clamping turns a cut past the end into an empty piece instead of an out-of-range substr.
        cut = std::min(cut, page.size());
        // A local string destroyed after take, so a reading that kept pointers into handed buffers
        // would fail these comparisons.
        const std::string piece = page.substr(from, cut - from);
        reading.take(piece.data(), piece.size());
        from = cut;
    }
    const std::string last = page.substr(from);
    // The rest of the page is always handed on, even when it is empty.
    reading.take(last.data(), last.size());
    // finish comes before take_text, which then hands over the cleaned text.
    const ProductPage read = reading.finish(listing_picture);
    return {read_file(copy), reading.take_text(), read.image_url, read.maker};
}

// "Описание" heading and the rest of a product page as the site lays it out.
const ByteString heading = "<P>" + m::description_start + "</B></P>";
const ByteString end_line = "<LI>last" + m::description_end + "'/img/line.gif'>";
const ByteString discount_line = "<TD>" + m::discount_text + " 5%</TD>";
const ByteString maker_line = "<TR><TD>" + m::maker_heading + "</TD><TD class=ac>Zevatron</TD>";
const ByteString pictures_line = "<A href='/jpg_zoom/77.jpg'><IMG src='/jpg/77.jpg'></A>";

ByteString joined(const std::vector<ByteString>& lines, const ByteString& line_break)
{
    // A break follows every line, including the last.
    ByteString page;
    for (const ByteString& line : lines)
        page += line + line_break;
    return page;
}

// Pages whose every marker and line break the table below cuts around.
struct PageCase {
    const char* name;
    ByteString page;
};

const std::vector<PageCase>& page_cases()
{
    static const std::vector<PageCase> cases = {
        {"every marker, CR LF",
         joined({"<HTML>", pictures_line, maker_line, heading, "<UL>", m::row_start, discount_line,
                 m::row_end, end_line, "<P>after"},
                "\r\n")},
        {"every marker, LF, no break at the end",
         joined({"<HTML>", pictures_line, maker_line, heading, m::row_start, discount_line,
                 m::row_end, "<LI>a"},
                "\n")
             + end_line},
        {"every marker, CR",
         joined({"<HTML>", heading, maker_line, pictures_line, end_line}, "\r")},
        {"markers inside long lines",
         joined({ByteString(3000, 'a'),
                 ByteString(2000, 'b') + pictures_line + ByteString(900, 'c'),
                 ByteString(1500, 'd') + heading + ByteString(1200, 'e'),
                 maker_line + ByteString(4000, 'f'), m::row_start, discount_line, m::row_end,
                 ByteString(700, 'g') + end_line + ByteString(800, 'h')},
                "\r\n")},
        {"the heading and the end on one line, the maker after the block",
         joined({"<HTML>", "<P>" + m::description_start + ": short" + end_line, maker_line,
                 "<IMG src='/jpg/6.jpg'>"},
                "\r\n")},
        {"markers on line 0 only count later",
         joined({pictures_line + heading + maker_line, "<IMG src='/jpg/8.jpg'>", heading, "x"},
                "\r\n")},
        {"no block, no end", joined({"<HTML>", maker_line, "<P>"}, "\n\r")},
        {"the sample catalogue's page", sample_file("descr/1001.html")},
    };
    // Built once and reused by every test.
    return cases;
}

// Where a piece boundary is tried: at every byte of and around each marker and line break.
std::vector<std::size_t> cuts_around_markers(const ByteString& page)
{
    // Every marker the reading searches for, plus each line-break form, since a break split
    // between pieces must still count once.
    const std::vector<ByteString> markers = {m::picture,
                                             m::zoomed_picture,
                                             m::quote,
                                             m::maker_heading,
                                             m::maker_cell,
                                             m::tag_start,
                                             m::description_start,
                                             m::description_end,
                                             m::discount_text,
                                             m::row_start,
                                             m::row_end,
                                             "\r\n",
                                             "\r",
                                             "\n"};
    std::vector<std::size_t> cuts;
    for (const ByteString& marker : markers)
        for (std::size_t at = page.find(marker); at != ByteString::npos;
             at = page.find(marker, at + 1))
            for (std::size_t cut = at == 0 ? 0 : at - 1; cut <= at + marker.size() + 1; ++cut)
                cuts.push_back(std::min(cut, page.size()));
    // Sorting and removing duplicates keeps overlapping markers from testing the same cut twice.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

} // namespace

// The whole-page reading is the reference. Each page is read once per single cut around its
// markers, then in even pieces of 1, 2, 3, 7 and 64 bytes, and every result must equal the
// reference.
TEST(ProductPageReading, GivesWhatThePageSplitWholeGaveWhereverAPieceEnds)
{
    const TempFolder folder;
    for (const PageCase& c : page_cases()) {
        SCOPED_TRACE(c.name);
        const Read whole = read_whole(c.page, folder);
        // An empty reference copy would let an empty reading pass.
        ASSERT_FALSE(whole.copy.empty());
        for (const std::size_t cut : cuts_around_markers(c.page)) {
            SCOPED_TRACE("a piece ends at " + std::to_string(cut));
            EXPECT_EQ(read_in_pieces(c.page, {cut}, folder), whole);
        }
        for (const std::size_t size : {1, 2, 3, 7, 64}) {
            SCOPED_TRACE("pieces of " + std::to_string(size) + " bytes");
            std::vector<std::size_t> cuts;
            // Cuts at every multiple of size below the page length; the remainder goes as the last
            // piece.
            for (std::size_t at = size; at < c.page.size(); at += size)
                cuts.push_back(at);
            EXPECT_EQ(read_in_pieces(c.page, cuts, folder), whole);
        }
    }
}

// Pieces end at 100, 101 and 250, so one of them is a single byte.
TEST(ProductPageReading, GivesThePictureMakerTextAndCopyOfAKnownPage)
{
    const TempFolder folder;
    const Read read = read_in_pieces(page_cases()[0].page, {100, 101, 250}, folder);
    // The zoomed picture wins over the plain one on the same line.
    EXPECT_EQ(read.image_url, "http://www.zevaro.com/jpg_zoom/77.jpg");
    EXPECT_EQ(read.maker, "Zevatron");
    // The text keeps the cut heading and "<UL>"; the row-start, discount and row-end lines go, and
    // the end line keeps only "<LI>last".
    EXPECT_EQ(read.text, m::description_start + "</B></P>\r\n<UL>\r\n<LI>last\r\n");
    // The copy holds the page unchanged.
    EXPECT_EQ(read.copy, page_cases()[0].page);
}

// A page past the first MiB, as a page fetched ahead waits for its row's turn: its markers stand
// across the blocks its file is read back in (64 KiB), and in memory it is held in the pieces it
// came in.
TEST(ProductPageReading, APageInItsSpillFileOrInMemoryReadsAsTheSamePageWhole)
{
    const TempFolder folder;
    ByteString page = "<HTML>\r\n";
    // The block size in which a spilled file is read back, per the comment above.
    const std::size_t block = 64 * 1024;
    // Pads the page so that `marker` of the next line begins `before` bytes ahead of a block's end.
    const auto line_across = [&](const ByteString& line, const ByteString& marker,
                                 std::size_t before) {
        // The offset at which the marker would stand if the line were appended right now.
        const std::size_t at = page.size() + line.find(marker);
        // Two block boundaries ahead, so the padding cannot come out negative, however big
        // `before` is within these calls.
        const std::size_t block_end = (at / block + 2) * block;
        // The padding plus its CR LF moves the marker to block_end - before. With at = 1,048,610,
        // block_end is 18 × 65,536 = 1,179,648, and the marker lands at 1,179,648 - before.
        page += ByteString(block_end - before - at - 2, 'x') + "\r\n" + line + "\r\n";
    };
    // Filler lines push every marker past the first MiB.
    for (int i = 0; page.size() < (1 << 20); ++i)
        page += "<!-- filler line " + std::to_string(i) + " -->\r\n";
    line_across(pictures_line, m::zoomed_picture, 3);
    line_across(maker_line, m::maker_heading, 1);
    line_across(heading, m::description_start, 5);
    page += "<UL>\r\n" + m::row_start + "\r\n";
    line_across(discount_line, m::discount_text, 10);
    page += m::row_end + "\r\n";
    line_across(end_line, m::description_end, 2);
    // The whole-page reading is the reference for both forms of the body.
    const Read whole = read_whole(page, folder);
    // A maker found proves the markers were placed where the cleaning can see them.
    ASSERT_EQ(whole.maker, "Zevatron");

    const std::filesystem::path spill = folder / ".ahead-1.part";
    {
        page_fetcher::FetchedBody body;
        body.spilled = std::make_shared<page_fetcher::SpillFile>(spill.string());
        body.spilled->append(page.data(), page.size());
        const ReadPage read =
            read_product_page(body, (folder / "spilled.htm").string(), listing_picture);
        EXPECT_EQ((Read{read_file(folder / "spilled.htm"), read.text, read.page.image_url,
                        read.page.maker}),
                  whole);
        // The picture-only call must agree with the full reading.
        EXPECT_EQ(product_page_picture(body, listing_picture), whole.image_url);
    }
    EXPECT_FALSE(std::filesystem::exists(spill)) << "the file goes with the body";

    page_fetcher::FetchedBody body;
    // Memory pieces of 16 KiB less one byte, so their boundaries never line up with the 64 KiB
    // blocks.
    for (std::size_t at = 0; at < page.size(); at += 16 * 1024 - 1)
        body.pieces.push_back(page.substr(at, 16 * 1024 - 1));
    const ReadPage read = read_product_page(body, (folder / "held.htm").string(), listing_picture);
    EXPECT_EQ((Read{read_file(folder / "held.htm"), read.text, read.page.image_url,
                    read.page.maker}),
              whole);
}
