#include "support/changing_site.h"

#include "support/harvest_fixture.h"
#include "support/listing_pages.h"
#include "support/paged_listings.h"

namespace harvester::testing {

namespace {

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
    const std::size_t at = page.find(end);
    return at == std::string::npos ? page + "<P>now in red</P>"
                                   : page.insert(at, "</LI><LI>now in red");
}

} // namespace

std::string changed_summary(const std::string& product)
{
    return "summary of " + product + ", now cheaper";
}

void serve_site_version(const std::function<void(const std::string&, Reply)>& serve,
                        const std::string& path, const SiteVersion& version)
{
    const std::size_t pages = version.pages.size();
    for (std::size_t k = 0; k < pages; ++k) {
        ByteString rows;
        for (const std::string& product : version.pages[k]) {
            const std::string listed_picture =
                version.listing_pictures_moved.count(product) != 0 ? product + "-moved" : product;
            rows += listing_row("descr/" + product + ".html", "./img/p/" + listed_picture + ".jpg",
                                "Product " + product,
                                version.summaries_changed.count(product) != 0
                                    ? changed_summary(product)
                                    : "summary of " + product);
            serve("descr/" + product + ".html",
                  reply_of(version.descriptions_changed.count(product) != 0
                               ? changed_description(product)
                               : sample_file("descr/" + product + ".html")));
            const std::string picture = sample_file("jpg/" + product + ".jpg");
            serve("jpg/" + product + ".jpg",
                  reply_of(version.pictures_changed.count(product) != 0 ? picture + "repainted"
                                                                        : picture));
        }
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
