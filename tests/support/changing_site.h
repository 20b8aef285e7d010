#pragma once

// A category of the sample catalogue whose products change between harvests: a summary in the
// listing, a description on the product page, a picture's bytes, a product taken off its page
// and listed again later, a product added.

#include "support/http_server.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace harvester::testing {

struct SiteVersion {
    // The products of each listing page ("1001", ...), page 0 first.
    std::vector<std::vector<std::string>> pages;
    // Products whose listing summary, product page description or picture's bytes differ from
    // the sample's.
    std::set<std::string> summaries_changed;
    std::set<std::string> descriptions_changed;
    std::set<std::string> pictures_changed;
    // Products whose listing row shows its picture under another address.
    std::set<std::string> listing_pictures_moved = {};
};

// Serves `version` of the category at `path` (named "Watched") through `serve`, which takes a
// path of the site and the reply to it: its listing pages, and the product page and picture of
// every product in it.
void serve_site_version(const std::function<void(const std::string&, Reply)>& serve,
                        const std::string& path, const SiteVersion& version);

// The summary a changed listing row shows.
std::string changed_summary(const std::string& product);

} // namespace harvester::testing
