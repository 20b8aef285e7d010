/*
 * Builds the pages of a paged category. page_links writes the pager of one page, sample_rows
 * writes the product rows, and paged_category puts them together page by page. It passes each
 * page's index as the current page, so that page shows in bold wherever it is linked. Page numbers
 * start at 0 in addresses and are shown one higher.
 */
#include "support/paged_listings.h"

#include "support/listing_pages.h"

#include <algorithm>

namespace harvester::testing {

ByteString page_links(const std::string& path, const std::vector<std::int32_t>& linked,
                      std::int32_t current)
{
    ByteString links = "<P class=pages>";
    for (std::size_t i = 0; i < linked.size(); ++i) {
        if (i > 0)
            links += " | ";
        // Index 0 is shown as 1, so linked {0, 2} with current 0 gives <B>1</B> | a link to
        // ?page_=2 shown as 3.
        const std::string shown = std::to_string(linked[i] + 1);
        if (linked[i] == current)
            links += "<B>" + shown + "</B>";
        else
            links += "<A href='" + path + "?page_=" + std::to_string(linked[i]) + "&sort=name'>"
                     + shown + "</A>";
    }
    return links + "</P>";
}

ByteString sample_rows(const std::vector<std::string>& products, const std::string& name_prefix)
{
    ByteString rows;
    // Each product gives its description path, picture path, prefixed name and summary; "1001"
    // links to descr/1001.html.
    for (const std::string& product : products)
        rows += listing_row("descr/" + product + ".html", "./img/p/" + product + ".jpg",
                            name_prefix + product, "summary of " + product);
    return rows;
}

std::vector<ByteString> paged_category(const std::string& path, const ByteString& category,
                                       const std::vector<PagedListing>& pages)
{
    std::vector<ByteString> listings;
    for (std::size_t k = 0; k < pages.size(); ++k) {
        const PagedListing& page = pages[k];
        listings.push_back(listing_page(category, sample_rows(page.products),
                                        page_links(path, page.linked, std::int32_t(k))));
    }
    return listings;
}

std::string listing_page_path(const std::string& path, std::int32_t page)
{
    // Page 0 has no query string; page 2 becomes path?page_=2.
    return page == 0 ? path : path + "?page_=" + std::to_string(page);
}

} // namespace harvester::testing
