/*
 * Tests two steps on product pages. clean_product_page trims a LineList in place to the
 * description block and returns the picture URL and maker it finds. read_product_page fetches a
 * URL, saves the whole page as html/<number>.htm in the working folder, then cleans the lines. One
 * table of PageCase rows drives both steps: each row is checked once on a plain LineList and once
 * served by a loopback HttpServer. The remaining tests pin marker lengths, the bounds failures of
 * remove_lines, bytes inside lines, a very long page, line breaks in the saved copy, zero bytes,
 * empty, failed and error fetches, and a missing html folder.
 */
#include "harvest/product_page_reader.h"

#include "fetch/page_fetcher.h"
#include "harvest/site_root.h"
#include "support/fixtures.h"
#include "support/http_server.h"
#include "support/line_lists.h"
#include "support/sandbox.h"
#include "support/temp_folder.h"
#include "support/test_database.h"
#include "text/failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace m = harvester::product_page_markers;

namespace {

// "Производители"
const ByteString makers_word = "\xCF\xF0\xEE\xE8\xE7\xE2\xEE\xE4\xE8\xF2\xE5\xEB\xE8";
// "Где купить": the site's text where a maker's name would stand.
const ByteString where_to_buy = "\xC3\xE4\xE5 \xEA\xF3\xEF\xE8\xF2\xFC";
// "Гдетон": a maker whose name merely begins with the same three letters.
const ByteString gdeton = "\xC3\xE4\xE5\xF2\xEE\xED";
// "Зеватрон"
const ByteString zevatron = "\xC7\xE5\xE2\xE0\xF2\xF0\xEE\xED";

// Picture paths found on a page are joined to this root without their leading slash, so
// '/jpg/7.jpg' is expected as root + "jpg/7.jpg".
const ByteString root = site_root;
const ByteString listing_picture = "http://www.zevaro.com/small/1.jpg";

// A description heading line as the site writes it.
const ByteString heading = "<P>" + m::description_start + "</B></P>";
// What a heading line becomes once cleaned: the line is cut to begin at description_start, so the
// "<P>" before it goes.
const ByteString heading_cut = m::description_start + "</B></P>";
// In the cases, a line holding this keeps only what stands before description_end, and every line
// after it is dropped.
const ByteString end_line = m::description_end + "'/img/line.gif'>";
// A line with the discount text; the cases expect the row around it to leave the description, as
// long as a matching row start and row end surround it.
const ByteString discount_line = "<TD>" + m::discount_text + " 5%</TD>";

// Joins the lines with LineList::text, which the copy tests show puts CR LF after every line; the
// result is both the served body and the expected saved copy.
ByteString crlf_text(const Lines& lines)
{
    return list_of(lines).text();
}

// One page and what the reading leaves of it.
struct PageCase {
    // Shown by SCOPED_TRACE, so a failing expectation names its row.
    const char* name;
    // The page as lines, before any cleaning.
    Lines page;
    // The image URL passed to the call; rows with an empty one check that a found picture replaces
    // it.
    ByteString image_in;
    // Every line the LineList must still hold after cleaning, in order.
    Lines lines;
    // The image URL the call must return.
    ByteString image_url;
    // The maker the call must return; empty when none is found.
    ByteString maker;
};

// Each kind of page, and the edges of every step, on pages a few lines long.
const std::vector<PageCase>& page_cases()
{
    // One case to a line or three: clang-format would give each field of a case that holds a
    // list a line of its own, and no option of it keeps such rows packed.
    // clang-format off
    static const std::vector<PageCase> cases = {
        // What the reading leaves, by kind of page.
        {"empty page", {}, listing_picture, {}, listing_picture, ""},
        {"only one line, holding every marker",
         {"<A href='/jpg_zoom/1.jpg'><IMG src='/jpg/1.jpg'>" + m::maker_heading +
          "<TD class=ac>Zevatron</TD>" + m::description_start + m::description_end},
         listing_picture, {}, listing_picture, ""},
        {"no description heading after line 0",
         {heading, m::maker_heading + "<TD class=ac>Zevatron</TD>", "<IMG src='/jpg/7.jpg'>",
          "text"},
         listing_picture, {}, root + "jpg/7.jpg", "Zevatron"},
        {"description heading, no end marker",
         {"<HTML>", "<IMG src='/jpg/7.jpg'>", heading, "<UL>", "<TR valign=\"top\">",
          discount_line, "</TR>", "<LI>last"},
         listing_picture, {heading_cut, "<UL>", "<LI>last"}, root + "jpg/7.jpg", ""},
        {"description heading and end marker",
         {"<HTML>", m::maker_heading + "<TD class=ac>Zevatron</TD>", heading, "<UL>",
          "<TR valign=\"top\">", discount_line, "</TR>", "<LI>a", end_line, "<P>after"},
         "", {heading_cut, "<UL>", "<LI>a", ""}, "", "Zevatron"},

        // Pictures.
        {"picture scan starts at line 1",
         {"<IMG src='/jpg/0.jpg'>", "<P>", "<IMG src='/jpg/2.jpg'>", "<IMG src='/jpg/3.jpg'>"},
         listing_picture, {}, root + "jpg/2.jpg", ""},
        {"picture only on line 0", {"<IMG src='/jpg/0.jpg'>", "<P>"}, listing_picture, {},
         listing_picture, ""},
        {"zoomed picture on the same line as the picture",
         {"<HTML>", "<A href='/jpg_zoom/77.jpg'><IMG src='/jpg/77.jpg'></A>"}, listing_picture,
         {}, root + "jpg_zoom/77.jpg", ""},
        {"zoomed picture on a line above the picture",
         {"<HTML>", "<A href='/jpg_zoom/5.jpg'>", "<IMG src='/jpg/6.jpg'>"}, "", {},
         root + "jpg_zoom/5.jpg", ""},
        {"zoomed picture on a line below the picture",
         {"<HTML>", "<IMG src='/jpg/6.jpg'>", "<A href='/jpg_zoom/5.jpg'>"}, "", {},
         root + "jpg_zoom/5.jpg", ""},
        {"zoomed picture only on line 0", {"<A href='/jpg_zoom/5.jpg'>", "<IMG src='/jpg/6.jpg'>"},
         "", {}, root + "jpg/6.jpg", ""},
        {"picture without a quote after it", {"<HTML>", "<IMG src=/jpg/6.jpg>"}, listing_picture,
         {}, root, ""},
        {"quote only before the picture", {"<HTML>", "<IMG src='x' alt=/jpg/6.jpg>"},
         listing_picture, {}, root, ""},
        {"picture path up to the first quote", {"<HTML>", "'/jpg/a/b.jpg'x'"}, "", {},
         root + "jpg/a/b.jpg", ""},

        // Maker.
        {"maker",
         {"<HTML>", "<TR><TD>" + m::maker_heading + "</TD><TD class=ac>Zevatron</TD></TR>"}, "",
         {}, "", "Zevatron"},
        {"Cyrillic maker", {"<HTML>", m::maker_heading + "<TD class=ac>" + zevatron + "</TD>"}, "",
         {}, "", zevatron},
        {"first maker line counts",
         {"<HTML>", m::maker_heading + "<TD class=ac>First</TD>",
          m::maker_heading + "<TD class=ac>Second</TD>"},
         "", {}, "", "First"},
        {"maker heading only on line 0", {m::maker_heading + "<TD class=ac>Zevatron</TD>", "x"},
         "", {}, "", ""},
        {"where-to-buy text in place of a maker",
         {"<HTML>", m::maker_heading + "<TD class=ac>" + where_to_buy + "</TD>"}, "", {}, "", ""},
        {"maker beginning with the same letters without the blank",
         {"<HTML>", m::maker_heading + "<TD class=ac>" + gdeton + "</TD>"}, "", {}, "", gdeton},
        {"maker line without a cell marker", {"<HTML>", m::maker_heading + "</TD>"}, "", {}, "",
         "gr>" + makers_word},
        {"blanks around the maker kept",
         {"<HTML>", m::maker_heading + "<TD class=ac>  Zevatron </TD>"}, "", {}, "",
         "  Zevatron "},
        {"maker without a tag after it", {"<HTML>", m::maker_heading + "<TD class=ac>Zevatron"},
         "", {}, "", ""},
        {"cell marker before the heading does not count",
         {"<HTML>", "<TD class=ac>Early</TD>" + m::maker_heading + "<TD class=ac>Late</TD>"}, "",
         {}, "", "Late"},

        // Start and end of the description.
        {"description heading only on line 0", {heading, "<UL>", "<LI>a"}, "", {}, "", ""},
        {"description heading in the middle of its line",
         {"<HTML>", "<BODY>", "<TD>x</TD>" + heading, "<LI>a"}, "", {heading_cut, "<LI>a"}, "",
         ""},
        {"description heading at the start of its line", {"<HTML>", m::description_start, "b"},
         "", {m::description_start, "b"}, "", ""},
        {"description heading on line 0 and again later",
         {heading, "<LI>a", "<P>" + m::description_start + "2", "<LI>b"}, "",
         {m::description_start + "2", "<LI>b"}, "", ""},
        {"description cut on one line",
         {"<HTML>", "<P>" + m::description_start + ": short" + end_line, "<P>after", "<P>more"},
         "", {m::description_start + ": short"}, "", ""},
        {"description over several lines",
         {"<HTML>", heading, "<UL>", "<LI>a", "<LI>b" + end_line, "<P>after"}, "",
         {heading_cut, "<UL>", "<LI>a", "<LI>b"}, "", ""},
        {"end marker on the last line",
         {"<HTML>", heading, "<LI>a", "<LI>b" + end_line}, "", {heading_cut, "<LI>a", "<LI>b"},
         "", ""},
        {"end marker line left empty", {"<HTML>", heading, "<LI>a", end_line, "<P>after"}, "",
         {heading_cut, "<LI>a", ""}, "", ""},
        {"end marker above the heading is gone with it",
         {"<HTML>", end_line, heading, "<LI>a"}, "", {heading_cut, "<LI>a"}, "", ""},
        {"first of two end markers counts",
         {"<HTML>", heading, "a" + end_line, "b" + end_line}, "", {heading_cut, "a"}, "", ""},

        // Discount block.
        {"discount block of five lines",
         {"<HTML>", heading, "<LI>a", "<TR valign=\"top\">", "<TD>gift</TD>", discount_line,
          "<TD>more</TD>", "</TR>", "<LI>b"},
         "", {heading_cut, "<LI>a", "<LI>b"}, "", ""},
        {"discount block of three lines",
         {"<HTML>", heading, "<TR valign=\"top\">", discount_line, "</TR>"}, "", {heading_cut},
         "", ""},
        {"nearest row start above the discount text",
         {"<HTML>", heading, "<TR valign=\"top\">", "<TD>a</TD>", "<TR valign=\"top\">",
          discount_line, "</TR>", "</TR>"},
         "", {heading_cut, "<TR valign=\"top\">", "<TD>a</TD>", "</TR>"}, "", ""},
        {"only the first discount block goes",
         {"<HTML>", heading, "<TR valign=\"top\">", discount_line, "</TR>", "<TR valign=\"top\">",
          discount_line, "</TR>"},
         "", {heading_cut, "<TR valign=\"top\">", discount_line, "</TR>"}, "", ""},
        {"discount text after the end marker is cut away first",
         {"<HTML>", heading, "<LI>a" + end_line, "<TR valign=\"top\">", discount_line, "</TR>"},
         "", {heading_cut, "<LI>a"}, "", ""},
        {"discount text on the heading line",
         {"<HTML>", "<TR valign=\"top\">", heading + discount_line, "</TR>"}, "",
         {heading_cut + discount_line, "</TR>"}, "", ""},
        {"row start not exact: indented",
         {"<HTML>", heading, "  <TR valign=\"top\">", discount_line, "</TR>", "<LI>b"}, "",
         {heading_cut, "  <TR valign=\"top\">", discount_line, "</TR>", "<LI>b"}, "", ""},
        {"row start not exact: without the double quotes",
         {"<HTML>", heading, "<TR valign=top>", discount_line, "</TR>"}, "",
         {heading_cut, "<TR valign=top>", discount_line, "</TR>"}, "", ""},
        {"exact row start only below the discount text",
         {"<HTML>", heading, discount_line, "<TR valign=\"top\">", "</TR>"}, "",
         {heading_cut, discount_line, "<TR valign=\"top\">", "</TR>"}, "", ""},
        {"row start further up, block ends above the discount text",
         {"<HTML>", heading, "<TR valign=\"top\">", "<TD>a</TD>", "</TR>", "<TR valign=top>",
          discount_line, "</TR>"},
         "", {heading_cut, "<TR valign=top>", discount_line, "</TR>"}, "", ""},
        {"row end between the row start and the discount text",
         {"<HTML>", heading, "<TR valign=\"top\">", "<TD>a</TD>", "</TR>", "<TD>b</TD>",
          discount_line, "<TD>c</TD>", "</TR>"},
         "", {heading_cut, "<TD>b</TD>", discount_line, "<TD>c</TD>", "</TR>"}, "", ""},
        {"row end not exact",
         {"<HTML>", heading, "<TR valign=\"top\">", discount_line, "</TR> ", "</tr>", "<LI>b",
          "</TR>", "<LI>c"},
         "", {heading_cut, "<LI>c"}, "", ""},
        {"no row end after the row start",
         {"<HTML>", heading, "<LI>a", "<TR valign=\"top\">", discount_line, " </TR>", "<LI>b"},
         "", {heading_cut, "<LI>a", "<TR valign=\"top\">", discount_line, " </TR>", "<LI>b"}, "",
         ""},
        {"no row end, discount text on the last line",
         {"<HTML>", heading, "<TR valign=\"top\">", discount_line}, "",
         {heading_cut, "<TR valign=\"top\">", discount_line}, "", ""},
    };
    // clang-format on
    return cases;
}

} // namespace

// Pins each marker's byte length, so a change to any marker's text fails here by name before it
// shows up as a puzzling page case.
TEST(ProductPageMarkers, HaveTheirByteLengths)
{
    const struct {
        const char* name;
        const ByteString& marker;
        std::int32_t bytes;
    } rows[] = {
        {"picture", m::picture, 5},
        {"zoomed_picture", m::zoomed_picture, 9},
        {"quote", m::quote, 1},
        {"maker_heading", m::maker_heading, 29},
        {"maker_cell", m::maker_cell, 9},
        {"tag_start", m::tag_start, 1},
        {"no_maker", m::no_maker, 4},
        {"description_start", m::description_start, 20},
        {"description_end", m::description_end, 18},
        {"discount_text", m::discount_text, 39},
        {"row_start", m::row_start, 17},
        {"row_end", m::row_end, 5},
    };
    // The row name goes into the message, so a failure says which marker changed.
    for (const auto& row : rows)
        EXPECT_EQ(length(row.marker), row.bytes) << row.name;
    // The trailing blank on no_maker separates the where-to-buy row, which gives no maker, from
    // the row whose maker starts with the same letters and is kept.
    EXPECT_EQ(m::no_maker.back(), ' ');
    // The row start is matched only exactly; the indented and unquoted row-start cases rely on
    // this.
    EXPECT_EQ(m::row_start, "<TR valign=\"top\">");
}

// remove_lines(first, n) drops n lines from first. An n of zero or less removes nothing, and first
// may equal the count but not exceed it: (4, 0) succeeds and (5, 0) fails. A range past the end
// fails on the first missing index: (3, 2) and (0, 5) both report 4.
TEST(LineListRemoveLines, RemovesARangeOrFailsLeavingTheList)
{
    const struct {
        std::int32_t first;
        std::int32_t n;
        Lines left;          // when it succeeds
        const char* failure; // else the message
    } rows[] = {
        {0, 2, {"c", "d"}, nullptr},
        {1, 2, {"a", "d"}, nullptr},
        {2, 2, {"a", "b"}, nullptr},
        {0, 4, {}, nullptr},
        {4, 0, {"a", "b", "c", "d"}, nullptr},
        {1, 0, {"a", "b", "c", "d"}, nullptr},
        {1, -3, {"a", "b", "c", "d"}, nullptr},
        {3, 2, {}, "List index out of bounds (4)"},
        {0, 5, {}, "List index out of bounds (4)"},
        {-1, 1, {}, "List index out of bounds (-1)"},
        {5, 0, {}, "List index out of bounds (5)"},
    };
    for (const auto& row : rows) {
        // Names the row in any failure below.
        SCOPED_TRACE("first " + std::to_string(row.first) + ", n " + std::to_string(row.n));
        // A fresh four-line list for each row, so a failing row can check that the list was left
        // exactly as it was.
        LineList list = list_of({"a", "b", "c", "d"});
        // A null failure text marks a row that must succeed.
        if (row.failure == nullptr) {
            list.remove_lines(row.first, row.n);
            EXPECT_EQ(lines_of(list), row.left);
        } else {
            try {
                list.remove_lines(row.first, row.n);
                // Reached only when remove_lines returned instead of throwing.
                ADD_FAILURE() << "no failure";
            } catch (const Failure& failure) {
                EXPECT_STREQ(failure.what(), row.failure);
            }
            // A failed removal must not have removed any line.
            EXPECT_EQ(lines_of(list), (Lines{"a", "b", "c", "d"}));
        }
    }
}

// Runs each PageCase straight through clean_product_page, without fetching or saving. A Failure is
// recorded and that row skipped, so the other rows still report.
TEST(CleanProductPage, LeavesWhatEachKindOfPageGives)
{
    for (const PageCase& c : page_cases()) {
        SCOPED_TRACE(c.name);
        LineList lines = list_of(c.page);
        ProductPage page;
        try {
            // The lines are changed in place; the picture and maker come back in the returned
            // ProductPage.
            page = clean_product_page(lines, c.image_in);
        } catch (const Failure& failure) {
            ADD_FAILURE() << "failure: " << failure.what();
            continue;
        }
        EXPECT_EQ(lines_of(lines), c.lines);
        EXPECT_EQ(page.image_url, c.image_url);
        EXPECT_EQ(page.maker, c.maker);
    }
}

TEST(CleanProductPage, KeepsLinesWithAnyBytes)
{
    // The cleaning gives no byte a meaning of its own: NUL, CR and LF inside lines stay.
    const ByteString odd("a\0b\rc\nd", 7);
    // The odd bytes come before the heading, on a whole line of their own, and before the end
    // marker.
    LineList lines = list_of({"<HTML>", odd + heading, odd, odd + end_line});
    // No maker heading is on the page, so the maker is empty.
    EXPECT_EQ(clean_product_page(lines, {}).maker, "");
    // The prefix before description_start goes with the "<P>", the middle line stays whole with
    // its NUL, CR and LF, and the last line keeps what precedes description_end.
    EXPECT_EQ(lines_of(lines), (Lines{heading_cut, odd, odd}));
}

TEST(CleanProductPage, CutsALongPageInOnePass)
{
    // A page of 200,000 lines whose blocks are far apart: every step is a single walk.
    Lines page(200000, "<TD>filler</TD>");
    page[100] = heading;
    // A three-line discount row, far from both ends of the description.
    page[150000] = "<TR valign=\"top\">";
    page[150001] = discount_line;
    page[150002] = "</TR>";
    // Everything after this line is dropped, and the line itself is cut to "x".
    page[199990] = "x" + end_line;
    LineList lines = list_of(page);
    clean_product_page(lines, {});
    ASSERT_EQ(lines.count(), 199991 - 100 - 3);
    // The first kept line is the heading, cut as usual.
    EXPECT_EQ(lines.line(0), heading_cut);
    // The end marker line is cut to the text before description_end.
    EXPECT_EQ(lines.line(lines.count() - 1), "x");
    // Each remaining line must give 0 from find for the discount text, which the removal of its
    // row implies.
    for (std::int32_t i = 0; i < lines.count(); ++i)
        ASSERT_EQ(find(m::discount_text, lines.line(i)), 0) << i;
}

namespace {

// A sandboxed working folder, an open session and a loopback server.
class ReadProductPage : public SandboxTest {
protected:
    // SandboxTest with standard_schema supplies the working folder. The fetch session is opened
    // here, before any test body fetches.
    ReadProductPage() : SandboxTest(standard_schema) { session_.open(); }

    // Registers a reply with the given body and status (200 by default) under path, and returns
    // the full URL the test fetches.
    std::string serve(const std::string& path, const ByteString& body, int status = 200)
    {
        Reply reply;
        reply.status = status;
        reply.body = body;
        server_.serve(path, reply);
        return server_.url(path);
    }

    // Reads back the copy that read_product_page saved as html/<number>.htm in the working folder.
    ByteString copy_of_page(std::int32_t number)
    {
        return read_file(working("html/" + std::to_string(number) + ".htm"));
    }

    HttpServer server_;
    page_fetcher::SessionGuard session_;
};

} // namespace

// Each row is served at its own path and saved under its own number, so no copy overwrites
// another's. The saved copy must equal the served CR LF body byte for byte, whatever the cleaning
// then leaves.
TEST_F(ReadProductPage, CopiesEachPageWholeThenCleansIt)
{
    std::int32_t number = 1;
    for (const PageCase& c : page_cases()) {
        SCOPED_TRACE(c.name);
        // The body uses CR LF breaks, so the saved copy can be compared with it directly.
        const ByteString body = crlf_text(c.page);
        const std::string url = serve("/product/" + std::to_string(number) + ".htm", body);
        LineList lines;
        // Starts from an empty maker and the image URL handed in, so a throwing row still compares
        // against known values.
        ProductPage read{"", c.image_in};
        try {
            read = read_product_page(url, number, lines, c.image_in);
        } catch (const Failure& failure) {
            ADD_FAILURE() << "failure: " << failure.what();
        }
        EXPECT_EQ(lines_of(lines), c.lines);
        EXPECT_EQ(read.image_url, c.image_url);
        EXPECT_EQ(read.maker, c.maker);
        EXPECT_EQ(copy_of_page(number), body);
        ++number;
    }
}

// A full page from the fixtures: the maker is found, the zoomed picture wins over the plain one,
// the cleaned text matches a stored result, and the copy stays byte-identical.
TEST_F(ReadProductPage, ReadsARealisticPage)
{
    const ByteString page = fixture_bytes("product/page.htm");
    const std::string url = serve("/product/4417.htm", page);
    LineList lines;
    // Number 31 only picks the name of the copy file.
    const ProductPage read = read_product_page(url, 31, lines, listing_picture);
    EXPECT_EQ(read.maker, zevatron);
    EXPECT_EQ(read.image_url, "http://www.zevaro.com/jpg_zoom/4417.jpg");
    EXPECT_EQ(lines.text(), fixture_bytes("product/page.cleaned.htm"));
    EXPECT_EQ(copy_of_page(31), page);
}

// However the served body breaks its lines, the copy holds the same lines, each followed by CR LF.
// In the mixed row, "\r\r\n" is a lone CR followed by a CR LF, so it gives two breaks and an empty
// line, matching the "" after the heading.
TEST_F(ReadProductPage, CopyHasCrLfAfterEveryLine)
{
    const Lines page = {"<HTML>", "<IMG src='/jpg/8.jpg'>", heading, "", "<LI>a" + end_line, "z"};
    const struct {
        const char* name;
        ByteString body;
    } rows[] = {
        {"bare LF",
         "<HTML>\n<IMG src='/jpg/8.jpg'>\n" + heading + "\n\n<LI>a" + end_line + "\nz\n"},
        {"bare LF, none at the end",
         "<HTML>\n<IMG src='/jpg/8.jpg'>\n" + heading + "\n\n<LI>a" + end_line + "\nz"},
        {"bare CR",
         "<HTML>\r<IMG src='/jpg/8.jpg'>\r" + heading + "\r\r<LI>a" + end_line + "\rz\r"},
        {"bare CR, none at the end",
         "<HTML>\r<IMG src='/jpg/8.jpg'>\r" + heading + "\r\r<LI>a" + end_line + "\rz"},
        {"mixed",
         "<HTML>\r\n<IMG src='/jpg/8.jpg'>\n" + heading + "\r\r\n<LI>a" + end_line + "\nz"},
    };
    std::int32_t number = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A distinct path and copy number for each row.
        const std::string url = serve("/p" + std::to_string(number), row.body);
        LineList lines;
        const ProductPage read = read_product_page(url, number, lines, {});
        // Every row must give the same copy, whatever its breaks.
        EXPECT_EQ(copy_of_page(number), crlf_text(page));
        // The empty line survives cleaning, and the end marker cuts "<LI>a".
        EXPECT_EQ(lines_of(lines), (Lines{heading_cut, "", "<LI>a"}));
        EXPECT_EQ(read.image_url, root + "jpg/8.jpg");
        ++number;
    }
}

// The fetched text ends at the first zero byte, unlike clean_product_page, which keeps NUL inside
// lines. The picture and maker after the zero are never seen.
TEST_F(ReadProductPage, ReadsOnlyWhatStandsBeforeAZeroByte)
{
    const ByteString body = "<HTML>\r\n" + heading + "\r\n<LI>a\r\n<L" + ByteString(1, '\0')
                            + "I>b\r\n<IMG src='/jpg/9.jpg'>\r\n" + m::maker_heading
                            + "<TD class=ac>Zevatron</TD>\r\n";
    const std::string url = serve("/p", body);
    LineList lines;
    const ProductPage read = read_product_page(url, 5, lines, listing_picture);
    // The copy ends with the partial line "<L", followed by CR LF.
    EXPECT_EQ(copy_of_page(5), "<HTML>\r\n" + heading + "\r\n<LI>a\r\n<L\r\n");
    EXPECT_EQ(lines_of(lines), (Lines{heading_cut, "<LI>a", "<L"}));
    // No picture was reached, so the URL handed in comes back.
    EXPECT_EQ(read.image_url, listing_picture);
    EXPECT_EQ(read.maker, "");
}

// An empty body still writes the copy, replacing an older, longer one with an empty file, and
// clears the lines the caller passed in.
TEST_F(ReadProductPage, EmptyBodyGivesAnEmptyCopy)
{
    // A stale copy is written first, so the test shows it is overwritten rather than left in
    // place.
    harvester::testing::write_file(working("html/12.htm"), "an older, longer copy\r\n");
    const std::string url = serve("/empty", "");
    // A leftover line that the read must remove.
    LineList lines = list_of({"left over"});
    const ProductPage read = read_product_page(url, 12, lines, listing_picture);
    EXPECT_EQ(read.maker, "");
    EXPECT_EQ(copy_of_page(12), "");
    EXPECT_EQ(lines.count(), 0);
    EXPECT_EQ(read.image_url, listing_picture);
}

// A fetch that cannot connect raises no Failure: it reads as an empty body, so the copy is empty
// and the URL handed in is returned.
TEST_F(ReadProductPage, PageThatCannotBeFetchedReadsAsEmpty)
{
    // Nothing listens on port 1 of the loopback address.
    LineList lines;
    // Port 1 on loopback, per the comment above, refuses the connection.
    const ProductPage read =
        read_product_page("http://127.0.0.1:1/product/1.htm", 3, lines, listing_picture);
    EXPECT_EQ(read.maker, "");
    EXPECT_EQ(copy_of_page(3), "");
    EXPECT_EQ(lines.count(), 0);
    EXPECT_EQ(read.image_url, listing_picture);
}

// The HTTP status is not checked. A 404 body is saved and cleaned like any page, and the server's
// own not-found page gives a copy but no lines, because it has no description heading.
TEST_F(ReadProductPage, ErrorPageIsReadLikeAnyOther)
{
    const Lines page = {"<HTML>", "<IMG src='/jpg/4.jpg'>", heading, "<LI>a" + end_line};
    // Served with status 404.
    const std::string url = serve("/gone", crlf_text(page), 404);
    LineList lines;
    const ProductPage read = read_product_page(url, 4, lines, {});
    EXPECT_EQ(copy_of_page(4), crlf_text(page));
    EXPECT_EQ(lines_of(lines), (Lines{heading_cut, "<LI>a"}));
    EXPECT_EQ(read.image_url, root + "jpg/4.jpg");

    // The server's own page for an address it does not know.
    const std::string unknown = server_.url("/no/such/page.htm");
    LineList fetched;
    // The server's not-found page is fetched directly first, to learn the bytes the copy must
    // hold.
    fetched.set_text(page_fetcher::fetch_text(unknown));
    // Guards against a vacuous comparison with an empty page.
    ASSERT_GT(fetched.count(), 0);
    // The same LineList is reused; its earlier lines must be replaced, not added to.
    read_product_page(unknown, 5, lines, read.image_url);
    EXPECT_EQ(copy_of_page(5), fetched.text());
    EXPECT_EQ(lines.count(), 0);
}

// Removing the html folder makes saving the copy fail. That Failure comes before cleaning, so the
// LineList still holds the whole fetched text, the result keeps its initial value, and the folder
// is not created again.
TEST_F(ReadProductPage, MissingHtmlFolderFailsBeforeAnyCleaning)
{
    std::filesystem::remove(working("html"));
    const ByteString body = crlf_text({"<HTML>", "<IMG src='/jpg/4.jpg'>",
                                       m::maker_heading + "<TD class=ac>Zevatron</TD>", heading,
                                       "<LI>a" + end_line, "<P>after"});
    const std::string url = serve("/product/7.htm", body);
    // The message names the copy path under the current directory, which the sandbox makes the
    // working folder.
    const std::string expected = "Cannot create file \""
                                 + (std::filesystem::current_path() / "html" / "7.htm").string()
                                 + "\". No such file or directory";
    LineList lines;
    // The initial value, which must survive the throw.
    ProductPage read{"", listing_picture};
    try {
        read = read_product_page(url, 7, lines, listing_picture);
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.what(), expected);
    }
    EXPECT_EQ(read.image_url, listing_picture);
    // The lines are set from the body before the save fails, and stay uncleaned.
    EXPECT_EQ(lines.text(), body);
    EXPECT_FALSE(std::filesystem::exists(working("html")));
}
