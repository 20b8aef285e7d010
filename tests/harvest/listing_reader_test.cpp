/*
 * Tests ListingReader on listing pages held as a LineList. read_listing_head drops the lines
 * before the category line, then reads the category and the largest page number from the links.
 * first_row finds the table line and keeps it as the work line. Each next_row call then cuts one
 * row from the work line and tells whether another row follows. The tests call them in that order
 * on one page: head, then first_row, then next_row until more is false.
 */
#include "harvest/listing_reader.h"

#include "support/fixtures.h"
#include "support/line_lists.h"
#include "support/listing_pages.h"
#include "text/failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// Product links are joined to this root, and the case "product path without quote" gets the root
// alone back.
const ByteString root = "http://www.zevaro.com/";

const ByteString kettle = "\xD7\xE0\xE9\xED\xE8\xEA";        // "Чайник"
const ByteString kettles = "\xD7\xE0\xE9\xED\xE8\xEA\xE8";   // "Чайники"
const ByteString two_litres = "\xCE\xE1\xFA\xB8\xEC 2 \xEB"; // "Объём 2 л"

// The first row of a page whose table line is `table_line`.
NextRow first_row_of(const ByteString& table_line)
{
    LineList page = list_of({"<HTML>", table_line});
    ListingReader reader;
    EXPECT_TRUE(reader.first_row(page));
    // Only the first row is returned, so each case sees what one next_row call cuts from the start
    // of the table line.
    return reader.next_row();
}

// One row in the site's layout behind its row start: a picture cell, then a cell with the name
// link and summary.
ByteString row_markup(const ByteString& picture_cell, const ByteString& text_cell)
{
    // The cases add another row start after this markup. Without a separator after it, the row
    // comes back with all four values empty, as the case "no separator after the row" shows.
    return listing_row_start + listing_row_cells(picture_cell, text_cell);
}

} // namespace

TEST(ListingReader, HeadTakesTheCategoryFromTheFirstMarkedLineAfterLineZero)
{
    struct Case {
        const char* row;
        Lines page;
        ByteString category;
        Lines left;
    };
    const std::vector<Case> cases = {
        {"marker on line 1",
         {"<HTML>", "<TD class=ac>" + kettles + "</TD>", "rest"},
         kettles,
         {"<TD class=ac>" + kettles + "</TD>", "rest"}},
        {"marker on line 0 is dropped unseen",
         {"<TD class=ac>First</TD>", "<BODY>", "<TD class=ac>Second</TD>"},
         "Second",
         {"<TD class=ac>Second</TD>"}},
        {"several marks on the line: the first counts",
         {"<HTML>", "<B class=ac>One</B><B class=ac>Two</B>"},
         "One",
         {"<B class=ac>One</B><B class=ac>Two</B>"}},
        {"no tag after the name", {"<HTML>", "class=ac>" + kettle}, "", {"class=ac>" + kettle}},
        {"a tag right after the marker",
         {"<HTML>", "class=ac><B>x</B>"},
         "",
         {"class=ac><B>x</B>"}},
        {"blanks stay", {"<HTML>", "class=ac> x </TD>"}, " x ", {"class=ac> x </TD>"}},
    };
    for (const Case& c : cases) {
        LineList page = list_of(c.page);
        ListingReader reader;
        // Page number 0 only steers the largest-page walk, which the test below covers; it does
        // not change the category.
        const ListingHead head = reader.read_listing_head(page, 0);
        EXPECT_EQ(head.category, c.category) << "row: " << c.row;
        // The page itself loses every line before the category line and keeps the category line
        // first. In the second case, two lines go and one is left.
        EXPECT_EQ(lines_of(page), c.left) << "row: " << c.row;
    }
}

TEST(ListingReader, HeadFailsWhenNoLineAfterTheFirstCarriesTheCategory)
{
    struct Case {
        const char* row;
        Lines page;
    };
    const std::vector<Case> cases = {
        {"empty page", {}},
        {"only line 0, marked", {"<TD class=ac>" + kettles + "</TD>"}},
        {"only line 0 marked of three", {"<TD class=ac>" + kettles + "</TD>", "<BODY>", "</HTML>"}},
        {"no mark at all", {"<HTML>", "<BODY>", "</HTML>"}},
        {"marker in another case", {"<HTML>", "CLASS=AC>" + kettles + "<"}},
    };
    for (const Case& c : cases) {
        LineList page = list_of(c.page);
        ListingReader reader;
        std::string message;
        try {
            reader.read_listing_head(page, 0);
        } catch (const Failure& failure) {
            message = failure.what();
        }
        // Every case fails with the same text and index 0, whatever the page's length.
        EXPECT_EQ(message, "List index out of bounds (0)") << "row: " << c.row;
    }
}

TEST(ListingReader, LargestPageStopsAtTheFirstLineAboveThePage)
{
    struct Case {
        const char* row;
        Lines after_category;
        std::int32_t page;
        std::int32_t largest;
    };
    // Each link's number is the text between "?page_=" and the next "&". The first line gives 2
    // and 7. The walk stops after a line once the largest number is above the page given. So page
    // 6 stops at 7, but page 7 reads on to 9.
    const Lines two_lines = {"<A href='?page_=2&a'>3</A> <A href='?page_=7&b'>8</A>",
                             "<A href='?page_=9&c'>10</A>"};
    // A link with no "&" after it is ignored next to good links. A non-number or a link with no
    // "&" leaves the result at 0, as a page with no links does. Lines with no link are read past,
    // and a largest number equal to the page does not stop the walk.
    const std::vector<Case> cases = {
        {"no links", {"<BODY>"}, 0, 0},
        {"both links of a line, page 0", two_lines, 0, 7},
        {"both links of a line, page 6", two_lines, 6, 7},
        {"next line read while not above, page 7", two_lines, 7, 9},
        {"all lines read, page 20", two_lines, 20, 9},
        {"every link of the lifting line",
         {"?page_=1&a ?page_=5&b ?page_=3&c", "?page_=8&d"},
         0,
         5},
        {"link without & counts -1", {"<A href='?page_=12'>13</A>"}, 0, 0},
        {"link without & after a good one", {"?page_=3&a ?page_=12"}, 0, 3},
        {"link without & before a good one", {"?page_=12 ?page_=3&a"}, 0, 3},
        {"not a number", {"?page_=abc&x"}, 0, 0},
        {"lines without links are passed", {"<P>", "?page_=4&x", "<P>"}, 0, 4},
        {"equal to the page goes on", {"?page_=2&a", "?page_=3&b"}, 2, 3},
    };
    for (const Case& c : cases) {
        Lines lines = {"<HTML>", "<TD class=ac>C</TD>"};
        lines.insert(lines.end(), c.after_category.begin(), c.after_category.end());
        LineList page = list_of(lines);
        ListingReader reader;
        EXPECT_EQ(reader.read_listing_head(page, c.page).largest_page, c.largest)
            << "row: " << c.row;
    }

    // The category line counts; the lines dropped before it do not.
    LineList page =
        list_of({"?page_=20&a", "?page_=30&a", "<TD class=ac>C</TD> ?page_=4&x", "?page_=2&a"});
    ListingReader reader;
    // The two lines before the category line are dropped, so 20 and 30 are never read. The
    // category line gives 4, which is above page 0, so the walk stops before the line with 2.
    EXPECT_EQ(reader.read_listing_head(page, 0).largest_page, 4);
}

TEST(ListingReader, FirstRowLoadsTheTableLine)
{
    struct Case {
        const char* row;
        Lines page;
        bool found;
        ByteString work;
        std::int32_t left;
    };
    const std::vector<Case> cases = {
        {"table on line 0",
         {"<TABLE><TR valign=top>" + listing_cell + "x", "after"},
         true,
         " width=90 class=lline>x",
         2},
        {"table on line 2",
         {"a", "b", "<P>" + listing_cell + "x" + listing_cell + "y"},
         true,
         " width=90 class=lline>x" + listing_cell + "y",
         1},
        {"no table", {"a", "b"}, false, "", 0},
        {"marker in another case", {"a", "<td width=90 class=lline>"}, false, "", 0},
    };
    for (const Case& c : cases) {
        LineList page = list_of(c.page);
        ListingReader reader;
        EXPECT_EQ(reader.first_row(page), c.found) << "row: " << c.row;
        EXPECT_EQ(page.count(), c.left) << "row: " << c.row;
        // The work line is checked only when a table was found; on a failed search the page count
        // alone is checked.
        if (c.found) {
            EXPECT_EQ(reader.work_line(), c.work) << "row: " << c.row;
        }
    }
}

TEST(ListingReader, NextRowCutsTheFourValues)
{
    struct Case {
        const char* row;
        ByteString table_line;
        ListingRow expected;
    };
    // The product link appears twice, once around the picture and once around the name. The name
    // link carries class=big, and the summary follows <BR>.
    const ByteString picture =
        "<A href='descr/7.html'><IMG src='http://www.zevaro.com/img/p/7.jpg' border=0></A>";
    const ByteString name_cell =
        "<A href='descr/7.html' class=big>" + kettle + "</A><BR>" + two_litres;
    const ByteString page_url = root + "descr/7.html";
    const ByteString picture_url = "http://www.zevaro.com/img/p/7.jpg";
    // Only a src value in single quotes is read: a double-quoted src gives an empty address, and a
    // missing closing quote gives an empty one too. A leading "./" is replaced by the root, and
    // other addresses are kept as written. An upper-case SRC= is read, but a lower-case src=
    // anywhere in the cell wins. The name is trimmed and a SPAN around it is skipped. The summary
    // loses its leading blanks and line break, but keeps the bytes before the next "<".
    const std::vector<Case> cases = {
        {"plain row",
         row_markup(picture, name_cell) + listing_row_start,
         {page_url, picture_url, kettle, two_litres}},
        {"picture relative to the root",
         row_markup("<A href='descr/7.html'><IMG src='./img/p1.jpg'></A>", name_cell)
             + listing_row_start,
         {page_url, "http://www.zevaro.com/img/p1.jpg", kettle, two_litres}},
        {"empty picture address",
         row_markup("<A href='descr/7.html'><IMG src=''></A>", name_cell) + listing_row_start,
         {page_url, "", kettle, two_litres}},
        {"bullet picture in double quotes",
         row_markup("<A href='descr/7.html'><IMG src=\"img/bul_15.gif\" width=15></A>", name_cell)
             + listing_row_start,
         {page_url, "", kettle, two_litres}},
        {"bullet picture in single quotes is kept",
         row_markup("<A href='descr/7.html'><IMG src='img/bul_15.gif'></A>", name_cell)
             + listing_row_start,
         {page_url, "img/bul_15.gif", kettle, two_litres}},
        {"picture marker in capitals",
         row_markup("<A href='descr/7.html'><IMG SRC='http://www.zevaro.com/img/p/7.jpg'></A>",
                    name_cell)
             + listing_row_start,
         {page_url, picture_url, kettle, two_litres}},
        {"small src= wins over an earlier SRC=",
         row_markup("<A href='descr/7.html'><IMG SRC='big.jpg'><IMG src='small.jpg'></A>",
                    name_cell)
             + listing_row_start,
         {page_url, "small.jpg", kettle, two_litres}},
        {"picture without closing quote",
         row_markup("<IMG src='x.jpg>", "<B class=big>" + kettle + "</B><BR>" + two_litres)
             + listing_row_start,
         {"", "", kettle, two_litres}},
        {"no product path",
         row_markup("<IMG src='http://www.zevaro.com/img/p/7.jpg'>",
                    "<B class=big>" + kettle + "</B><BR>" + two_litres)
             + listing_row_start,
         {"", picture_url, kettle, two_litres}},
        {"product path without quote",
         row_markup("", "<A href=descr/7.html class=big>" + kettle + "</A><BR>" + two_litres)
             + listing_row_start,
         {root, "", kettle, two_litres}},
        {"name in a span",
         row_markup(picture, "<A href='descr/7.html' class=big><SPAN class=new>" + kettle
                                 + "</SPAN></A><BR>" + two_litres)
             + listing_row_start,
         {page_url, picture_url, kettle, two_litres}},
        {"name and summary trimmed",
         row_markup(picture, "<A href='descr/7.html' class=big> \t" + kettle + " </A><BR>\r\n "
                                 + two_litres + " \xA0<")
             + listing_row_start,
         {page_url, picture_url, kettle, two_litres + " \xA0"}},
        {"no class=big: the first 9 bytes go",
         row_markup("", "<A href='descr/7.html'>" + kettle + "</A><BR>" + two_litres)
             + listing_row_start,
         {page_url, "", "tml'>" + kettle, two_litres}},
        {"no <BR>: the first 3 bytes go",
         row_markup(picture, "<A href='descr/7.html' class=big>Name</A>Sum") + listing_row_start,
         {page_url, picture_url, "Name", "e"}},
        {"no separator after the row",
         row_markup(picture, name_cell) + "</TABLE>",
         {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        const NextRow next = first_row_of(c.table_line);
        EXPECT_EQ(next.row.product_url, c.expected.product_url) << "row: " << c.row;
        EXPECT_EQ(next.row.image_url, c.expected.image_url) << "row: " << c.row;
        EXPECT_EQ(next.row.name, c.expected.name) << "row: " << c.row;
        EXPECT_EQ(next.row.summary, c.expected.summary) << "row: " << c.row;
        // Each case's table line ends in a bare row start with no cell after it, so no further row
        // is reported.
        EXPECT_FALSE(next.more) << "row: " << c.row;
    }
}

TEST(ListingReader, MoreIsFalseForTheRowAfterTheLastCell)
{
    const auto row = [](const char* n) {
        return row_markup("", "<A href='descr/" + ByteString(n) + ".html' class=big>N" + n
                                  + "</A><BR>S" + n);
    };
    LineList page = list_of({"<HTML>", "<TABLE>" + row("1") + row("2") + row("3")
                                           + listing_row_start + "<TD colspan=2></TD></TR>"});
    ListingReader reader;
    ASSERT_TRUE(reader.first_row(page));

    NextRow next = reader.next_row();
    EXPECT_EQ(next.row.name, "N1");
    EXPECT_TRUE(next.more);
    // After a row is cut, the work line is moved to the next row's cell marker, held from the same
    // point as first_row left it.
    EXPECT_EQ(copy_of(reader.work_line(), 1, length(listing_cell) - 1), "TD width=90 class=lline>");
    next = reader.next_row();
    EXPECT_EQ(next.row.name, "N2");
    EXPECT_TRUE(next.more);
    next = reader.next_row();
    EXPECT_EQ(next.row.name, "N3");
    EXPECT_EQ(next.row.summary, "S3");
    EXPECT_EQ(next.row.product_url, root + "descr/3.html");
    // The third row is followed by a row start whose cell is not a listing cell, so more turns
    // false while the row itself is still read whole.
    EXPECT_FALSE(next.more);

    // The table's last row with no separator after it comes back empty.
    LineList short_page = list_of({"<HTML>", "<TABLE>" + row("1") + row("2") + "</TABLE>"});
    // The same reader starts over on a new page, so nothing of the earlier page's rows carries
    // over.
    ASSERT_TRUE(reader.first_row(short_page));
    next = reader.next_row();
    EXPECT_EQ(next.row.name, "N1");
    EXPECT_TRUE(next.more);
    next = reader.next_row();
    EXPECT_EQ(next.row.name, "");
    EXPECT_EQ(next.row.product_url, "");
    EXPECT_FALSE(next.more);
}

TEST(ListingReader, ReadsAListingPageOfTheSite)
{
    struct Expected {
        ListingRow row;
        bool more;
    };
    const std::vector<Expected> rows = {
        {{root + "descr/10452.html", "http://www.zevaro.com/img/p/10452.jpg",
          // "Чайник Ладога ЧЭ-1701"
          "\xD7\xE0\xE9\xED\xE8\xEA \xCB\xE0\xE4\xEE\xE3\xE0 \xD7\xDD-1701",
          // "Объём 1,7 л, мощность 2200 Вт, скрытый нагреватель"
          "\xCE\xE1\xFA\xB8\xEC 1,7 \xEB, \xEC\xEE\xF9\xED\xEE\xF1\xF2\xFC 2200 \xC2\xF2, "
          "\xF1\xEA\xF0\xFB\xF2\xFB\xE9 \xED\xE0\xE3\xF0\xE5\xE2\xE0\xF2\xE5\xEB\xFC"},
         true},
        {{root + "descr/10457.html", "http://www.zevaro.com/img/p/10457.jpg",
          "\xD7\xE0\xE9\xED\xE8\xEA \xCF\xEE\xEB\xFE\xF1 \xD2\xCA-20", // "Чайник Полюс ТК-20"
          // "Стеклянная колба с подсветкой, 1,5 л"
          "\xD1\xF2\xE5\xEA\xEB\xFF\xED\xED\xE0\xFF \xEA\xEE\xEB\xE1\xE0 \xF1 "
          "\xEF\xEE\xE4\xF1\xE2\xE5\xF2\xEA\xEE\xE9, 1,5 \xEB"},
         true},
        {{root + "descr/10460.html", "",
          // "Термопот Ладога ТП-35"
          "\xD2\xE5\xF0\xEC\xEE\xEF\xEE\xF2 \xCB\xE0\xE4\xEE\xE3\xE0 \xD2\xCF-35",
          // "Объём 3,5 л, три способа подачи воды"
          "\xCE\xE1\xFA\xB8\xEC 3,5 \xEB, \xF2\xF0\xE8 \xF1\xEF\xEE\xF1\xEE\xE1\xE0 "
          "\xEF\xEE\xE4\xE0\xF7\xE8 \xE2\xEE\xE4\xFB"},
         true},
        {{root + "descr/10466.html", "http://www.zevaro.com/img/p/10466.jpg",
          // "Чайник Витязь ЭЧ-05 «Ретро»"
          "\xD7\xE0\xE9\xED\xE8\xEA \xC2\xE8\xF2\xFF\xE7\xFC \xDD\xD7-05 "
          "\xAB\xD0\xE5\xF2\xF0\xEE\xBB",
          // "Нержавеющая сталь, свисток, 2 л"
          "\xCD\xE5\xF0\xE6\xE0\xE2\xE5\xFE\xF9\xE0\xFF \xF1\xF2\xE0\xEB\xFC, "
          "\xF1\xE2\xE8\xF1\xF2\xEE\xEA, 2 \xEB"},
         true},
        {{root + "descr/10471.html", "http://www.zevaro.com/img/p/10471.jpg",
          // "Чайник Ладога ЧЭ-1702"
          "\xD7\xE0\xE9\xED\xE8\xEA \xCB\xE0\xE4\xEE\xE3\xE0 \xD7\xDD-1702",
          // "Объём 1,7 л, фильтр от накипи"
          "\xCE\xE1\xFA\xB8\xEC 1,7 \xEB, \xF4\xE8\xEB\xFC\xF2\xF0 \xEE\xF2 "
          "\xED\xE0\xEA\xE8\xEF\xE8"},
         false},
    };

    LineList page;
    // The sample page stored with the tests is read from disk as a whole listing page.
    page.load_from_file(fixture_path("listing_page.htm").string());
    ListingReader reader;
    const ListingHead head = reader.read_listing_head(page, 0);
    // "Чайники электрические"
    EXPECT_EQ(head.category,
              "\xD7\xE0\xE9\xED\xE8\xEA\xE8 \xFD\xEB\xE5\xEA\xF2\xF0\xE8\xF7\xE5\xF1\xEA\xE8\xE5");
    // The walk on page 0 stops at the top links, which already reach page 3.
    EXPECT_EQ(head.largest_page, 3);

    ASSERT_TRUE(reader.first_row(page));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const NextRow next = reader.next_row();
        EXPECT_EQ(next.row.product_url, rows[i].row.product_url) << "row " << i;
        EXPECT_EQ(next.row.image_url, rows[i].row.image_url) << "row " << i;
        EXPECT_EQ(next.row.name, rows[i].row.name) << "row " << i;
        EXPECT_EQ(next.row.summary, rows[i].row.summary) << "row " << i;
        // Only the last of the five rows reports no more, and the third row's picture address
        // comes back empty.
        EXPECT_EQ(next.more, rows[i].more) << "row " << i;
    }

    // On the last page the walk goes past the top links to the end; the bottom links agree.
    page.load_from_file(fixture_path("listing_page.htm").string());
    // The page is reloaded because the head and first_row deleted its leading lines. Page 3 is not
    // below any link, so the walk runs to the end of the page.
    EXPECT_EQ(reader.read_listing_head(page, 3).largest_page, 3);
}
