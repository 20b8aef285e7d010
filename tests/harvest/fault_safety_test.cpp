// Pages that try to make the harvest read or write what it should not: addresses of local files
// and of other protocols, texts that look like SQL, and paths that climb out of the folders. The
// harvest reads only from the network, writes only its page copies and pictures, and stores
// every text as it came.

#include "harvest/site_root.h"
#include "support/harvest_fixture.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
namespace fs = std::filesystem;

namespace {

const ByteString description_heading =
    "<B class=gr>\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5</B>"; // "<B class=gr>Описание</B>"
const ByteString maker_heading = "<B "
                                 "class=gr>\xCF\xF0\xEE\xE8\xE7\xE2\xEE\xE4\xE8\xF2\xE5\xEB\xE8</"
                                 "B>"; // "<B class=gr>Производители</B>"

// A product page with a picture line (when `picture` is not empty), a maker and a description.
std::string product_page(const std::string& picture, const ByteString& maker,
                         const ByteString& description)
{
    std::string page = "<HTML><HEAD><TITLE>Product</TITLE></HEAD><BODY>\r\n";
    if (!picture.empty())
        page += "<IMG src='" + picture + "' border=0>\r\n";
    page += maker_heading + "<BR><A href='/maker/1.html' class=ac>" + maker + "</A><BR>\r\n";
    page += "<P>" + description_heading + "</P>\r\n" + description + "\r\n";
    return page + "</UL><BR><IMG SRC='/img/line.gif'>\r\n</BODY></HTML>\r\n";
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class SafetyTest : public HarvestTest {};

TEST_F(SafetyTest, AddressesOutsideTheNetworkAreNeverRead)
{
    // A file beside the working folder, which a file: address could reach.
    const std::string secret = "secret bytes that must stay where they are";
    const fs::path secret_file = folder_ / "secret.txt";
    write_file(secret_file, secret);
    const RefusingPort refusing;
    // A server that no request may reach: dict: and gopher: addresses name it.
    HttpServer bystander(std::chrono::seconds(30));
    const std::string bystander_host = "127.0.0.1:" + std::to_string(bystander.port());
    server_.redirect(site_address("img/p/to-file.jpg"), "file://" + secret_file.string());

    struct Row {
        const char* what;
        std::string picture;  // the listing's picture address; empty for none
        std::string product;  // a product page path on the site; empty for none
        std::string redirect; // where that page sends the fetch
    };
    const std::vector<Row> rows = {
        {"picture at a file: address", "file://" + secret_file.string(), "", ""},
        {"picture at a file: address without a host", "file:" + secret_file.string(), "", ""},
        {"picture at an ftp: address of a local path", "ftp://" + refusing.host() + "/etc/passwd",
         "", ""},
        {"picture at a dict: address", "dict://" + bystander_host + "/d:secret", "", ""},
        {"picture at a gopher: address", "gopher://" + bystander_host + "/1secret", "", ""},
        {"picture that redirects to a file: address", "./img/p/to-file.jpg", "", ""},
        {"page that redirects to a file: address", "", "descr/9201.html",
         "file://" + secret_file.string()},
        {"page that redirects to an ftp: address", "", "descr/9202.html",
         "ftp://" + refusing.host() + "/etc/passwd"},
        {"page that redirects to a dict: address", "", "descr/9203.html",
         "dict://" + bystander_host + "/d:secret"},
        {"page that redirects to a gopher: address", "", "descr/9204.html",
         "gopher://" + bystander_host + "/1secret"},
    };
    ByteString table_line;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        table_line +=
            listing_row(row.product, row.picture, "Row " + std::to_string(i + 1), row.what);
        if (!row.product.empty())
            server_.redirect(site_address(row.product), row.redirect);
    }
    serve_category("safety.html", listing_page("Safety", table_line));

    ASSERT_EQ(run(site_address("safety.html")), RunEnd::returned);

    EXPECT_TRUE(ended_with_category_done());
    const std::vector<StoredRecord> stored = records();
    ASSERT_EQ(stored.size(), rows.size());
    std::vector<std::string> expected_files = {"zevaro.mdb"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const StoredRecord& record = stored[i];
        SCOPED_TRACE(row.what);
        EXPECT_EQ(record.summary, row.what);
        // A picture address is named in the record even when nothing could be fetched into it.
        EXPECT_EQ(record.image_file, row.picture.empty() ? "" : picture_file(i + 1));
        EXPECT_FALSE(fs::exists(working(picture_file(i + 1))));
        // A page that could not be fetched is copied as the empty page it is.
        if (!row.product.empty()) {
            EXPECT_EQ(read_file(working(page_copy_file(i + 1))), "");
            expected_files.push_back(page_copy_file(i + 1));
        }
        EXPECT_EQ(record.page_text, std::nullopt);
        EXPECT_EQ(record.maker, "");
    }
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(files_under(work_), expected_files);
    EXPECT_EQ(read_file(secret_file), secret);
    EXPECT_EQ(bystander.connections(), 0u);
    // Everything that went out went to the site, through the proxy.
    for (const std::string& target : server_.targets())
        EXPECT_TRUE(target.starts_with(site_root)) << target;
}

TEST_F(SafetyTest, TextsThatLookLikeSqlAreStoredAsTheyCame)
{
    const ByteString category = "Tools'; DROP TABLE zevaro_com_base; --";
    struct Product {
        ByteString name, summary, maker, description;
    };
    const std::vector<Product> products = {
        {"'; DROP TABLE zevaro_com_base; --", "Robert'); DELETE FROM zevaro_com_base; --",
         "O'Brien \"& Sons\"; DROP TABLE zevaro_com_base",
         "<LI>'); UPDATE zevaro_com_base SET Name = 'x'; --</LI>"},
        {"\"quoted\" name; SELECT * FROM sqlite_master", "?1 ?2 :name @at $dollar ''' \"\"\"",
         "'' OR '1'='1", "<LI>\"; ATTACH DATABASE 'other.db' AS o; --</LI>"},
        {"semi;colons;;and--dashes /* comment */", "NULL", "NULL", "<LI>NULL</LI>"},
    };
    ByteString table_line;
    for (std::size_t i = 0; i < products.size(); ++i) {
        const std::string number = std::to_string(9301 + i);
        const std::string page =
            product_page("/jpg/" + number + ".jpg", products[i].maker, products[i].description);
        serve("descr/" + number + ".html", page);
        serve("jpg/" + number + ".jpg", "picture " + number);
        table_line +=
            listing_row("descr/" + number + ".html", "", products[i].name, products[i].summary);
    }
    serve_category("sql.html", listing_page(category, table_line));

    for (int harvest = 1; harvest <= 2; ++harvest) {
        SCOPED_TRACE("harvest " + std::to_string(harvest));
        ASSERT_EQ(run(site_address("sql.html")), RunEnd::returned);

        // The table is still there, with every record of both harvests whole.
        const std::vector<StoredRecord> stored = records();
        ASSERT_EQ(stored.size(), products.size() * harvest);
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const Product& product = products[i % products.size()];
            SCOPED_TRACE("record " + std::to_string(i + 1));
            EXPECT_EQ(stored[i].number, static_cast<std::int32_t>(i + 1));
            EXPECT_EQ(stored[i].category, category);
            EXPECT_EQ(stored[i].name, product.name);
            EXPECT_EQ(stored[i].summary, product.summary);
            EXPECT_EQ(stored[i].maker, product.maker);
            // The line of the description's end marker stays, empty.
            EXPECT_EQ(stored[i].page_text, ByteString(description_heading + "</P>\r\n"
                                                      + product.description + "\r\n\r\n"));
        }
    }
    TestDatabase database(working("zevaro.mdb"));
    // The product table and the program's own run journal, nothing else.
    EXPECT_EQ(database.value("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                             "WHERE name NOT LIKE 'harvester\\_%' ESCAPE '\\')"),
              std::optional<std::string>("zevaro_com_base"));
    EXPECT_EQ(database.value(
                  "SELECT count(*) FROM sqlite_master WHERE name LIKE 'harvester\\_%' ESCAPE '\\'"),
              std::optional<std::string>("6"));
    EXPECT_FALSE(fs::exists(working("other.db")));
}

TEST_F(SafetyTest, OnlyPageCopiesAndPicturesAreWrittenWhateverTheAddressesSay)
{
    // Addresses that climb out of the site's folders, or name absolute paths. They go to the
    // site as written; the files keep the names the record numbers give them.
    const std::string climbing_page = "descr/../../../../../../../outside/escape.html";
    const std::string climbing_picture = "jpg/../../../../../../../outside/escape.jpg";
    serve(climbing_page, product_page("/" + climbing_picture, "Maker", "<LI>climbs</LI>"));
    serve(climbing_picture, "climbing picture");
    const std::string absolute_page = "descr/" + (folder_ / "escape.htm").string();
    serve(absolute_page, product_page("", "Maker", "<LI>absolute</LI>"));
    serve("../../../escape.jpg", "picture above the root");
    // "../x" begins with "." as "./x" does: the listing puts the root without its "/" before it.
    Reply above_the_folder;
    above_the_folder.body = "picture above the folder";
    server_.serve(short_site_root + std::string("./../../escape.jpg"), above_the_folder);

    struct Row {
        const char* what;
        std::string product, picture, name;
        bool page_copy;           // a page is fetched and copied
        std::string picture_file; // what the picture file holds; empty: no file
    };
    const std::vector<Row> rows = {
        {"page and picture paths that climb", climbing_page, "", "../../escape", true,
         "climbing picture"},
        {"page path that is absolute", absolute_page, "", "/outside/escape", true, ""},
        {"picture path that climbs from the root", "", "./../../../escape.jpg",
         "..\\..\\escape.ini", false, "picture above the root"},
        {"picture path that climbs from the listing's folder", "", "../../../escape.jpg", "..",
         false, "picture above the folder"},
        // Without a scheme no fetch is made, and no file appears.
        {"picture path that climbs, without a scheme", "", "escape/../../../../escape.jpg", "...",
         false, ""},
        {"picture path that is absolute, without a scheme", "", (folder_ / "escape.jpg").string(),
         "/", false, ""},
    };
    ByteString table_line;
    for (const Row& row : rows)
        table_line += listing_row(row.product, row.picture, row.name, row.what);
    serve_category("climb.html", listing_page("Climb", table_line));

    ASSERT_EQ(run(site_address("climb.html")), RunEnd::returned);

    const std::vector<StoredRecord> stored = records();
    ASSERT_EQ(stored.size(), rows.size());
    std::vector<std::string> expected_files = {"work/zevaro.mdb"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(stored[i].name, rows[i].name);
        if (rows[i].page_copy)
            expected_files.push_back("work/" + page_copy_file(i + 1));
        if (!rows[i].picture_file.empty()) {
            expected_files.push_back("work/" + picture_file(i + 1));
            EXPECT_EQ(read_file(working(picture_file(i + 1))), rows[i].picture_file);
        }
    }
    EXPECT_TRUE(contains(read_file(working(page_copy_file(1))), "climbs"));
    EXPECT_TRUE(contains(read_file(working(page_copy_file(2))), "absolute"));
    // Nothing beside the working folder, nothing in it but the database and the numbered files.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(files_under(folder_.path()), expected_files);
    const std::vector<std::string> targets = server_.targets();
    for (const std::string& path :
         {climbing_page, climbing_picture, absolute_page, std::string("../../../escape.jpg")})
        EXPECT_NE(std::find(targets.begin(), targets.end(), site_address(path)), targets.end())
            << path;
}

} // namespace
