/*
 * Builds one version of a test category site and hands its replies to the caller's serve
 * callbacks. For each listing page it serves the product page and picture of every product on it,
 * altered as the version's sets ask, and then the listing page itself. serve_file always registers
 * the full reply through serve. With validators it also registers a 304 through serve_if. The ETag
 * comes from etag_of, a hash of the bytes, so the same body gives the same tag within a run and a
 * 304 matches only the bytes actually served.
 */
#include "support/changing_site.h"

#include "support/harvest_fixture.h"
#include "support/listing_pages.h"
#include "support/paged_listings.h"

#include <cstdio>
#include <functional>

namespace harvester::testing {

namespace {

// Only the body is set; status and headers keep the defaults Reply gives them.
Reply reply_of(std::string body)
{
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

// The sample product page with a line added to its description.
std::string changed_description(const std::string& product)
{
    std::string page = sample_file("descr/" + product + ".html");
    const std::string end = "</LI></UL>";
    // The line goes in before the first closing of the description list, so it becomes one more
    // list item: "<LI>red</LI></UL>" becomes "<LI>red</LI><LI>now in red</LI></UL>". A page
    // without that marker gets a paragraph appended instead.
    const std::size_t at = page.find(end);
    return at == std::string::npos ? page + "<P>now in red</P>"
                                   : page.insert(at, "</LI><LI>now in red");
}

// What a site that gives validators says of every file: it changed on the day of this version.
const std::string last_modified = "Wed, 16 Dec 2026 10:00:00 GMT";

// Serves `body` at `path`; with validators, with its ETag and a 304 to a request asking with it.
void serve_file(const ServeSite& serve, const ServeSiteIf& serve_if, const std::string& path,
                std::string body, bool validators)
{
    Reply reply = reply_of(std::move(body));
    if (validators) {
        const std::string etag = etag_of(reply.body);
        reply.headers = {{"ETag", etag}, {"Last-Modified", last_modified}};
        Reply not_modified;
        not_modified.status = 304;
        not_modified.headers = reply.headers;
        // The 304 carries the same ETag and Last-Modified as the full reply. It goes only to a
        // request whose head holds exactly this If-None-Match line; any other request gets the
        // body.
        serve_if(path, "If-None-Match: " + etag + "\r\n", std::move(not_modified));
    }
    serve(path, std::move(reply));
}

} // namespace

std::string etag_of(const std::string& body)
{
    char hex[17];
    // The std::size_t hash is printed as 16 zero-padded lowercase hex digits, then quoted as an
    // ETag must be. The value is stable only within one run, which is all the tests compare.
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(body));
    return "\"" + std::string(hex) + "\"";
}

std::string changed_summary(const std::string& product)
{
    return "summary of " + product + ", now cheaper";
}

void serve_site_version(const ServeSite& serve, const std::string& path, const SiteVersion& version,
                        const ServeSiteIf& serve_if)
{
    const std::size_t pages = version.pages.size();
    for (std::size_t k = 0; k < pages; ++k) {
        ByteString rows;
        for (const std::string& product : version.pages[k]) {
            // The listing row and the product page move their picture independently.
            // listing_pictures_moved changes only the row's image address. page_pictures_moved
            // changes the address the picture is served at and the page's reference to it.
            const std::string listed_picture =
                version.listing_pictures_moved.count(product) != 0 ? product + "-moved" : product;
            rows += listing_row("descr/" + product + ".html", "./img/p/" + listed_picture + ".jpg",
                                "Product " + product,
                                version.summaries_changed.count(product) != 0
                                    ? changed_summary(product)
                                    : "summary of " + product);
            const bool moved = version.page_pictures_moved.count(product) != 0;
            // For product "1001", a moved picture is served at "jpg/1001-moved.jpg", an unmoved
            // one at "jpg/1001.jpg".
            const std::string picture_path = "jpg/" + product + (moved ? "-moved" : "") + ".jpg";
            std::string page = version.descriptions_changed.count(product) != 0
                                   ? changed_description(product)
                                   : sample_file("descr/" + product + ".html");
            const std::string named = "/jpg/" + product + ".jpg";
            // Only the first "/jpg/1001.jpg" in the page is rewritten. A page that does not name
            // its picture that way is served unchanged, though the picture still moves.
            if (moved && page.find(named) != std::string::npos)
                page.replace(page.find(named), named.size(), "/" + picture_path);
            serve_file(serve, serve_if, "descr/" + product + ".html", std::move(page),
                       version.validators);
            // The bytes always come from the sample's own picture name. A changed picture has
            // "repainted" appended, so its bytes, and with validators its ETag, differ.
            const std::string picture = sample_file("jpg/" + product + ".jpg");
            serve_file(serve, serve_if, picture_path,
                       version.pictures_changed.count(product) != 0 ? picture + "repainted"
                                                                    : picture,
                       version.validators);
        }
        // With several pages every page is linked, the current one included, and page_links is
        // told which one is current. With three pages and k = 1, linked is {0, 1, 2}. A single
        // page gets no links at all.
        std::vector<std::int32_t> linked;
        for (std::size_t other = 0; other < pages; ++other)
            if (other != k || pages > 1)
                linked.push_back(std::int32_t(other));
        serve(listing_page_path(path, std::int32_t(k)),
              reply_of(listing_page("Watched", rows,
                                    pages > 1 ? page_links(path, linked, std::int32_t(k))
                                              : ByteString())));
    }
}

} // namespace harvester::testing
