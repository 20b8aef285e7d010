#pragma once

// Categories of several listing pages, for tests of harvests that read every page.

#include "text/byte_string.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harvester::testing {

// The page links of a listing page of the category at `path`: a link to each page of `linked`
// (page k is "path?page_=k", shown as k + 1), and `current` in bold without a link where it
// stands among them.
ByteString page_links(const std::string& path, const std::vector<std::int32_t>& linked,
                      std::int32_t current = -1);

// The rows of products of the sample catalogue ("1001", "2003", ...), each named `name_prefix`
// and its product, with its picture and a summary.
ByteString sample_rows(const std::vector<std::string>& products,
                       const std::string& name_prefix = "Product ");

// One listing page of a paged category: its rows (empty for a page without a table) and the
// page numbers it links to, its own page shown in bold where it is among them.
struct PagedListing {
    std::vector<std::string> products;
    std::vector<std::int32_t> linked;
};

// The listing pages of a category at `path` named `category`, page 0 first.
std::vector<ByteString> paged_category(const std::string& path, const ByteString& category,
                                       const std::vector<PagedListing>& pages);

// The address of page `page` of the category at `path`: the category address itself for page
// 0, else followed by "?page_=" and the page number.
std::string listing_page_path(const std::string& path, std::int32_t page);

} // namespace harvester::testing
