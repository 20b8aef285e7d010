/*
 * Builds benchmark pages from a seeded Writer that appends CR LF terminated lines of filler words,
 * furniture and the fixed markers. Each page function seeds its own Writer with a fixed number and
 * calls the same steps, so an argument always yields the same bytes. The size variants grow one
 * long line or many long lines until a byte target is reached; the line variants repeat tiny lines
 * instead.
 */
#include "bench_pages.h"

#include <random>
#include <utility>

namespace harvester::bench {

namespace {

const ByteString crlf = "\r\n";

// Listing page markers.
const ByteString row_separator = "<TR valign=top>";
const ByteString row_start = "<TD width=90 class=lline>";

// Product page markers.
// "<B class=gr>Производители</B>"
const ByteString maker_heading =
    "<B class=gr>\xCF\xF0\xEE\xE8\xE7\xE2\xEE\xE4\xE8\xF2\xE5\xEB\xE8</B>";
// "<B class=gr>Описание"
const ByteString description_start = "<B class=gr>\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5";
const ByteString description_end = "</UL><BR><IMG SRC=";
// "Купить и получить дополнительную скидку"
const ByteString discount_text = "\xCA\xF3\xEF\xE8\xF2\xFC \xE8 \xEF\xEE\xEB\xF3\xF7\xE8\xF2\xFC "
                                 "\xE4\xEE\xEF\xEE\xEB\xED\xE8\xF2\xE5\xEB\xFC\xED\xF3\xFE "
                                 "\xF1\xEA\xE8\xE4\xEA\xF3";
const ByteString discount_row_start = "<TR valign=\"top\">";
const ByteString discount_row_end = "</TR>";

// Accumulates one page in page_; every builder call appends to it, and take() must come last
// because it moves the text out.
class Writer {
public:
    explicit Writer(unsigned seed) : random_(seed) {}

    // Both bounds are inclusive, as uniform_int_distribution makes them.
    std::int64_t between(std::int64_t low, std::int64_t high)
    {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
    }

    // Windows-1251 words and blanks, no markup bytes.
    ByteString words(std::int64_t size)
    {
        // Words of 2 to 10 bytes, each in 0xE0 to 0xFF, joined by blanks until at least size
        // bytes. The result can run past size by up to one word; size 0 or less gives an empty
        // text.
        ByteString text;
        text.reserve(static_cast<std::size_t>(size));
        while (static_cast<std::int64_t>(text.size()) < size) {
            if (!text.empty())
                text += ' ';
            for (std::int64_t n = between(2, 10); n > 0; --n)
                text += static_cast<char>(0xE0 + between(0, 31));
        }
        return text;
    }

    // A line of page furniture that no reader looks at.
    ByteString furniture_line()
    {
        switch (between(0, 3)) {
        case 0:
            return "<TR><TD class=menu><A href='/catalog/m"
                   + int_text(static_cast<std::int32_t>(between(1, 400))) + ".html'>"
                   + words(between(10, 40)) + "</A></TD></TR>";
        case 1:
            return "<SCRIPT language=JavaScript>var m = new Array('" + words(between(40, 160))
                   + "');</SCRIPT>";
        case 2:
            return "<DIV class=news>" + words(between(60, 220)) + "</DIV>";
        default:
            return "<TD valign=top width=90><IMG src='/img/sp.gif' width=1 height=7></TD>";
        }
    }

    void line(const ByteString& s)
    {
        page_ += s;
        page_ += crlf;
    }

    // Appends whole lines until at least size more bytes are written, so it overshoots by up to
    // one furniture line.
    void furniture(std::int64_t size)
    {
        if (size <= 0)
            return;
        const std::size_t end = page_.size() + static_cast<std::size_t>(size);
        while (page_.size() < end)
            line(furniture_line());
    }

    void short_lines(std::int64_t count, const ByteString& text)
    {
        for (std::int64_t i = 0; i < count; ++i)
            line(text);
    }

    void listing_head()
    {
        line("<HTML><HEAD><TITLE>" + words(20) + "</TITLE></HEAD><BODY>");
        furniture(4000);
    }

    void category_lines()
    {
        line("<TR><TD class=ac>" + words(24) + "</TD></TR>");
        line("<TR><TD class=pages><A href='c1.html?page_=1&order=0'>2</A> | "
             "<A href='c1.html?page_=2&order=0'>3</A></TD></TR>");
    }

    // The product table as one line of about `size` bytes, and at least one row.
    void table_line(std::int64_t size)
    {
        // The do-while writes at least one row even when size is already reached. Every row ends
        // with row_separator, so the reader finds a separator after the last row too.
        ByteString table = "<TABLE width=100% cellpadding=4>" + row_separator;
        std::int32_t number = 1000;
        // Numbers start at 1001 and rise by one per row; each number links both the picture and
        // the description page.
        do {
            ++number;
            const ByteString n = int_text(number);
            table += row_start + "<A href='descr/" + n + ".html'><IMG src='/img/p/" + n
                     + ".jpg' border=0></A></TD><TD class=lline><A href='descr/" + n
                     + ".html' class=big>" + words(between(15, 50)) + "</A><BR>"
                     + words(between(120, 400)) + "</TD></TR>" + row_separator;
        } while (static_cast<std::int64_t>(table.size()) < size);
        table += "</TR></TABLE>";
        line(table);
    }

    void product_head() { line("<HTML><HEAD><TITLE>" + words(30) + "</TITLE></HEAD><BODY>"); }

    void product_values()
    {
        line("<TR><TD width=200><A href='/jpg/1001.jpg' target=_blank><IMG src='/jpg/1001.jpg' "
             "width=200 border=0></A></TD>");
        line("<TR><TD>" + maker_heading + "</TD><TD class=ac>" + words(16) + "</TD></TR>");
        line("<TR><TD colspan=2>" + description_start + "</B><BR>");
        line("<UL>");
    }

    void discount_block()
    {
        line(discount_row_start);
        line("<TD class=sk><B>" + discount_text + "</B> " + words(40) + "</TD>");
        line(discount_row_end);
    }

    void product_end() { line(description_end + "'/img/line.gif' width=100% height=1>"); }

    std::size_t size() const { return page_.size(); }
    ByteString take() { return std::move(page_); }

private:
    std::mt19937_64 random_;
    ByteString page_;
};

} // namespace

ByteString listing_page_of_size(std::int64_t size)
{
    Writer page(1);
    page.listing_head();
    page.category_lines();
    // About 6000 bytes are left for the head furniture (4000), the category lines and the foot
    // (1500). For size 100,000 the table line alone aims at 94,000 bytes.
    page.table_line(size - 6000);
    page.furniture(1500);
    page.line("</BODY></HTML>");
    return page.take();
}

ByteString listing_page_of_lines(std::int64_t line_count)
{
    Writer page(2);
    page.line("<HTML><HEAD><TITLE>" + page.words(20) + "</TITLE></HEAD><BODY>");
    page.short_lines(line_count / 2, "<BR>");
    page.category_lines();
    page.short_lines(line_count / 2, "<BR>");
    page.table_line(4000);
    page.line("</BODY></HTML>");
    return page.take();
}

ByteString product_page_of_size(std::int64_t size)
{
    Writer page(3);
    page.product_head();
    // For size 100,000: 20,000 bytes of head furniture, then description items until the page
    // holds 100,000 - 16,666 = 83,334 bytes, then foot furniture up to the full size.
    page.furniture(size / 5);
    page.product_values();
    const std::size_t description_end = static_cast<std::size_t>(size - size / 6);
    for (int i = 0; page.size() < description_end; ++i) {
        page.line("<LI>" + page.words(page.between(80, 400)));
        // The discount row comes after the sixth item, and only if the description grows that
        // long.
        if (i == 5)
            page.discount_block();
    }
    page.product_end();
    // When the description already passed size, the difference is zero or negative and furniture
    // adds nothing.
    page.furniture(size - static_cast<std::int64_t>(page.size()));
    page.line("</BODY></HTML>");
    return page.take();
}

ByteString product_page_of_lines(std::int64_t line_count)
{
    Writer page(4);
    page.product_head();
    // Each third is line_count / 3: 10,000 gives three runs of 3,333 lines around the fixed lines
    // of the head, description and foot.
    page.short_lines(line_count / 3, "<BR>");
    page.product_values();
    page.discount_block();
    page.short_lines(line_count / 3, "<LI>x");
    page.product_end();
    page.short_lines(line_count / 3, "<BR>");
    page.line("</BODY></HTML>");
    return page.take();
}

} // namespace harvester::bench
