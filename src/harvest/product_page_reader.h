#pragma once

#include "text/byte_string.h"
#include "text/line_list.h"

#include <cstdint>

namespace harvester {

// What a product page gives its record: the maker (possibly empty) and the picture address,
// which is the listing row's unless the page names one.
struct ProductPage {
    ByteString maker;
    ByteString image_url;
};

// Fetches a product page into `lines`, saves its page copy for record `number` before anything
// changes, then cleans it (clean_product_page).
ProductPage read_product_page(const ByteString& product_url, std::int32_t number, LineList& lines,
                              const ByteString& listing_image_url);

// The same for a page fetched before and split into `lines` as it came.
ProductPage read_fetched_product_page(LineList& lines, std::int32_t number,
                                      const ByteString& listing_image_url);

// The picture address clean_product_page would take from the page in `lines`, without cutting.
ByteString product_page_picture(const LineList& lines, const ByteString& listing_image_url);

// The reading of a page already in `lines`, without network or files: takes the picture address
// from the page (`listing_image_url` when the page names none) and the maker, and cuts `lines`
// down to the description block.
ProductPage clean_product_page(LineList& lines, const ByteString& listing_image_url);

// The markers of a product page, as Windows-1251 bytes. All but the two row lines are looked
// for anywhere in a line; the row lines match only a line that is exactly those bytes.
namespace product_page_markers {

inline const ByteString picture = "/jpg/";
inline const ByteString zoomed_picture = "/jpg_zoom";
inline const ByteString quote = "'";
// "<B class=gr>Производители</B>"
inline const ByteString maker_heading =
    "<B class=gr>\xCF\xF0\xEE\xE8\xE7\xE2\xEE\xE4\xE8\xF2\xE5\xEB\xE8</B>";
inline const ByteString maker_cell = "class=ac>";
inline const ByteString tag_start = "<";
// "Где " (with its blank): the site's "where to buy" text in place of a maker's name.
inline const ByteString no_maker = "\xC3\xE4\xE5 ";
// "<B class=gr>Описание"
inline const ByteString description_start = "<B class=gr>\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5";
inline const ByteString description_end = "</UL><BR><IMG SRC=";
// "Купить и получить дополнительную скидку"
inline const ByteString discount_text =
    "\xCA\xF3\xEF\xE8\xF2\xFC \xE8 \xEF\xEE\xEB\xF3\xF7\xE8\xF2\xFC "
    "\xE4\xEE\xEF\xEE\xEB\xED\xE8\xF2\xE5\xEB\xFC\xED\xF3\xFE \xF1\xEA\xE8\xE4\xEA\xF3";
inline const ByteString row_start = "<TR valign=\"top\">";
inline const ByteString row_end = "</TR>";

} // namespace product_page_markers

} // namespace harvester
