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
    // Products whose product page names its picture under another address.
    std::set<std::string> page_pictures_moved = {};
    // The product pages and pictures come with an ETag (of their bytes) and a Last-Modified, and
    // a request asking with the ETag of the bytes served gets a 304.
    bool validators = false;
};

// Takes a path of the site and the reply to it.
using ServeSite = std::function<void(const std::string& path, Reply reply)>;
// Takes a path of the site, a line a request's head must hold, and the reply to such a request.
using ServeSiteIf =
    std::function<void(const std::string& path, const std::string& line, Reply reply)>;

// Serves `version` of the category at `path` (named "Watched") through `serve`: its listing
// pages, and the product page and picture of every product in it; the 304s of a version with
// validators through `serve_if`.
void serve_site_version(const ServeSite& serve, const std::string& path, const SiteVersion& version,
                        const ServeSiteIf& serve_if = {});

// The ETag the site gives with `body`.
std::string etag_of(const std::string& body);

// The summary a changed listing row shows.
std::string changed_summary(const std::string& product);

} // namespace harvester::testing
