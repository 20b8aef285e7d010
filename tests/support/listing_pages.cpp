/*
 * Builds HTML fragments and whole listing pages by plain concatenation of byte strings.
 * listing_row wraps listing_row_cells and appends the next row's start, so rows chained one after
 * another each open the row that follows. listing_page then opens the table with one more row
 * start and closes the last open row with a filler cell.
 */
#include "support/listing_pages.h"

namespace harvester::testing {

const ByteString listing_cell = "<TD width=90 class=lline>";
const ByteString listing_row_start = "<TR valign=top>";
const ByteString links_to_second_page =
    "<P class=pages><B>1</B> | <A href='x.html?page_=1&sort=name'>2</A></P>";

ByteString listing_row_cells(const ByteString& picture_cell, const ByteString& text_cell)
{
    return listing_cell + picture_cell + "</TD><TD class=lline>" + text_cell + "</TD></TR>";
}

ByteString listing_row(const ByteString& product_path, const ByteString& picture_src,
                       const ByteString& name, const ByteString& summary)
{
    // An empty product_path gives anchors with no href, so the row keeps its link tags but has
    // nothing to follow.
    const ByteString link =
        product_path.empty() ? ByteString("<A>") : "<A href='" + product_path + "'>";
    const ByteString picture =
        picture_src.empty() ? ByteString() : "<IMG src='" + picture_src + "' border=0>";
    const ByteString name_link = product_path.empty() ? ByteString("<A class=big>")
                                                      : "<A href='" + product_path + "' class=big>";
    return listing_row_cells(link + picture + "</A>", name_link + name + "</A><BR>" + summary)
           + listing_row_start;
}

ByteString listing_page(const ByteString& category, const ByteString& table_line,
                        const ByteString& page_links)
{
    ByteString page = "<HTML><HEAD><TITLE>Zevaro</TITLE></HEAD><BODY>\r\n";
    page += "<DIV class=path><SPAN class=ac>" + category + "</SPAN></DIV>\r\n";
    page += page_links + "\r\n";
    // For example, two rows give: row start, row 1, row start, row 2, row start, filler cell, row
    // end. That makes three rows, the last one the filler.
    if (!table_line.empty())
        page += "<TABLE width=\"100%\">" + listing_row_start + table_line
                + "<TD colspan=2>-</TD></TR></TABLE>\r\n";
    return page + "</BODY></HTML>\r\n";
}

} // namespace harvester::testing
