/*
 * Builds the folder and the site the window tests run against. HarvestFolder makes a working
 * folder with the store's table and reads the Name and Number columns back in insertion order.
 * TestSite serves each category's listing page, a description page and a picture per product, all
 * under one site root through a local server reached by proxy. add_category gives every category a
 * second page with no rows, while add_paged_category chains pages with next links; requested
 * searches the server's log of targets.
 */
#include "test_site.h"

#include "support/listing_pages.h"
#include "support/sandbox.h"
#include "support/test_database.h"

namespace harvester::testing {

namespace {

// Every served path is prefixed by this root, so the addresses returned below are exactly the ones
// the server answers.
const std::string site = "http://www.zevaro.com/";

// The first value of every row of `sql`, "" for NULL.
std::vector<std::string> column_texts(const std::filesystem::path& file, const char* sql)
{
    std::vector<std::string> values;
    for (const Row& row : TestDatabase(file).rows(sql))
        values.push_back(row.at(0).value_or(""));
    return values;
}

Reply reply_of(std::string body)
{
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

} // namespace

HarvestFolder::HarvestFolder() : working_directory_(folder_.path())
{
    // The store's table, made the way the run command makes it.
    make_working_folder(folder_.path(), store_schema());
}

std::vector<std::string> HarvestFolder::stored_names() const
{
    return column_texts(folder_ / "zevaro.mdb", "select Name from zevaro_com_base order by rowid");
}

std::vector<int> HarvestFolder::stored_numbers() const
{
    std::vector<int> numbers;
    for (const std::string& text :
         column_texts(folder_ / "zevaro.mdb", "select Number from zevaro_com_base order by rowid"))
        numbers.push_back(std::stoi(text));
    return numbers;
}

TestSite::TestSite() : proxy_(server_.proxy_address()) {}

void TestSite::serve(const std::string& path, Reply reply)
{
    server_.serve(site + path, std::move(reply));
}

// Products are numbered from `first`: slug "pumps", first 1 and two names give "pumps-1" and
// "pumps-2", each with its description page and picture served.
std::string TestSite::rows_of(const std::string& slug, const std::vector<ByteString>& names,
                              std::size_t first)
{
    std::string table_line;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string product = slug + "-" + std::to_string(first + i);
        table_line += listing_row("descr/" + product + ".html", "./img/" + product + ".jpg",
                                  names[i], "About " + product);
        server_.serve(site + "descr/" + product + ".html",
                      reply_of("<HTML>\r\n<P>" + product + "</P>\r\n</HTML>\r\n"));
        server_.serve(site + "img/" + product + ".jpg", reply_of("picture of " + product));
    }
    return table_line;
}

ByteString TestSite::add_category(const std::string& slug, const ByteString& category,
                                  const std::vector<ByteString>& names, bool finished)
{
    const std::string table_line = rows_of(slug, names);
    const ByteString address = site + slug + ".html";
    server_.serve(address, reply_of(listing_page(category, table_line, "")));
    // The page after the first has no rows; with `finished` it carries a link to ?page_=1&s=1.
    server_.serve(address + "?page_=1",
                  reply_of(
                      listing_page(category, "", finished ? "<A href='?page_=1&s=1'>1</A>" : "")));
    return address;
}

ByteString TestSite::add_paged_category(const std::string& slug, const ByteString& category,
                                        const std::vector<std::vector<ByteString>>& pages)
{
    const ByteString address = site + slug + ".html";
    std::size_t first = 1;
    for (std::size_t k = 0; k < pages.size(); ++k) {
        const std::string table_line = rows_of(slug, pages[k], first);
        first += pages[k].size();
        // Page k links to page k + 1, labelled k + 2; the last page has no link. Three pages are
        // served at the address, ?page_=1 and ?page_=2, and row numbers run on across them.
        const std::string link = k + 1 < pages.size()
                                     ? "<A href='" + slug + ".html?page_=" + std::to_string(k + 1)
                                           + "&s=1'>" + std::to_string(k + 2) + "</A>"
                                     : std::string();
        server_.serve(k == 0 ? address : address + "?page_=" + std::to_string(k),
                      reply_of(listing_page(category, table_line, link)));
    }
    return address;
}

bool TestSite::requested(const std::string& part) const
{
    // A substring match: "pumps-1" is also found in a request for "pumps-10".
    for (const std::string& target : server_.targets())
        if (target.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace harvester::testing
