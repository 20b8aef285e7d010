// Network trouble in the middle of a harvest: connections cut inside a page or a picture,
// servers that stall past the receive time-out, redirect loops and hosts that refuse
// connections. None of it is a failure by itself: a fetch gives what arrived, and the run reads
// that like any other page. Only a listing page that arrives without its category marker ends the
// run, with the index failure. Records stored before stay as they were either way.

#include "harvest/product_page_reader.h"
#include "support/harvest_fixture.h"
#include "text/line_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
namespace fs = std::filesystem;

namespace {

const ByteString faults_category = "\xCD\xE5\xEF\xEE\xEB\xE0\xE4\xEA\xE8"; // "Неполадки"
const std::string listing_path = "faults.html";
const std::string faulty_page_path = "descr/9002.html";
const std::string faulty_picture_path = "jpg_zoom/9002.jpg";
const std::string listing_picture_path = "img/p/9002.jpg";

// Long past the one-second receive time-out of the fixture; the server gives up on its own
// when the test ends.
constexpr std::chrono::seconds stall_past_timeout{4};

// The libcurl limit the fetcher sets: the first request and 30 redirects followed.
constexpr std::size_t requests_of_a_redirect_loop = 31;

// Three rows; the middle one is the one that the cases break.
ByteString faults_listing()
{
    return listing_page(faults_category,
                        listing_row("descr/1001.html", "./img/p/1001.jpg", "First", "one")
                            + listing_row(faulty_page_path, "./" + listing_picture_path, "Faulty",
                                          "two")
                            + listing_row("descr/1003.html", "./img/p/1003.jpg", "Third", "three"));
}

// A product page like the sample's 1002: a zoomed picture, a maker, a description with a
// discount row.
std::string faulty_page()
{
    std::string page = sample_file("descr/1002.html");
    for (std::size_t at = 0; (at = page.find("1002", at)) != std::string::npos;)
        page.replace(at, 4, "9002");
    return page;
}

// A picture of several pieces, every byte value in it.
std::string faulty_picture()
{
    std::string bytes(3000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 256);
    return bytes;
}

const std::string listing_picture = "listing picture 9002";

// What the page copy holds when `arrived` is what came: the lines of it, each with CR LF.
std::string copy_of_arrived(const std::string& arrived)
{
    LineList lines;
    lines.set_text(arrived);
    return lines.text();
}

// The offset just past the line that holds `marker`, from `from` on.
std::size_t end_of_line_with(const std::string& page, const std::string& marker,
                             std::size_t from = 0)
{
    return page.find("\r\n", page.find(marker, from)) + 2;
}

Reply cut_after(const std::string& body, std::size_t bytes)
{
    Reply reply;
    reply.body = body;
    reply.close_after = bytes;
    return reply;
}

Reply stalled_after(const std::string& body, std::size_t bytes)
{
    Reply reply = cut_after(body, bytes);
    reply.stall = stall_past_timeout;
    return reply;
}

Reply stalled_after_head(const std::string& body)
{
    Reply reply;
    reply.body = body;
    reply.stall = stall_past_timeout;
    return reply;
}

Reply redirect_to(const std::string& location)
{
    Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", location}};
    return reply;
}

class NetworkFaultTest : public HarvestTest {
protected:
    void SetUp() override
    {
        serve_defaults();
        store_earlier_record();
        // The same category with nothing broken, to compare the broken runs with.
        ASSERT_EQ(run(site_address(listing_path)), RunEnd::returned);
        reference_ = records();
        ASSERT_EQ(reference_.size(), 4u);
        ASSERT_EQ(reference_[2].name, "Faulty");
        ASSERT_TRUE(reference_[2].page_text.has_value());
        ASSERT_EQ(read_file(working("images/00000003.jpg")), faulty_picture());
        fresh_case();
    }

    void serve_defaults()
    {
        serve_category(listing_path, faults_listing());
        serve(faulty_page_path, faulty_page());
        serve(faulty_picture_path, faulty_picture());
        serve(listing_picture_path, listing_picture);
    }

    // Back to the state before the run: the earlier record only, nothing broken.
    void fresh_case()
    {
        reset();
        serve_defaults();
        store_earlier_record();
    }

    std::size_t requests_of(const std::string& path) const
    {
        std::size_t n = 0;
        for (const std::string& target : server_.targets())
            n += target == site_address(path) ? 1 : 0;
        return n;
    }

    // Runs the category, which is to get through all its rows to the plain end; the rows
    // around the faulty one must come out as in the run without faults. Gives the records.
    std::vector<StoredRecord> run_that_goes_on()
    {
        EXPECT_EQ(run(site_address(listing_path)), RunEnd::returned);
        EXPECT_TRUE(ended_with_category_done());
        const std::vector<StoredRecord> stored = records();
        expect_neighbours_intact(stored);
        return stored;
    }

    void expect_neighbours_intact(const std::vector<StoredRecord>& stored) const
    {
        ASSERT_EQ(stored.size(), 4u);
        EXPECT_EQ(stored[0], earlier_record());
        EXPECT_EQ(stored[1], reference_[1]);
        EXPECT_EQ(stored[3], reference_[3]);
        EXPECT_EQ(read_file(working("html/2.htm")), sample_file("descr/1001.html"));
        EXPECT_EQ(read_file(working("html/4.htm")), sample_file("descr/1003.html"));
        EXPECT_EQ(read_file(working("images/00000004.jpg")), sample_file("jpg/1003.jpg"));
    }

    std::vector<StoredRecord> reference_;
    RefusingPort refusing_;
    DirectToLoopback direct_;
};

TEST_F(NetworkFaultTest, ProductPageThatBreaksOffIsStoredWithWhatArrived)
{
    const std::string page = faulty_page();
    const std::size_t after_end_marker =
        end_of_line_with(page, product_page_markers::description_end);
    const std::size_t inside_description = page.find("<LI>") + 6;
    const std::size_t before_picture = page.find("<TD width=310>") + 10;
    const std::size_t description = page.find(product_page_markers::description_start);
    // The discount row's start arrived, its end did not: the reader keeps an unended row.
    const std::size_t discount_row = page.find(product_page_markers::row_start, description);
    const std::size_t inside_discount_row =
        end_of_line_with(page, product_page_markers::discount_text, discount_row);
    ASSERT_LT(before_picture, description);
    ASSERT_LT(description, inside_description);
    ASSERT_LT(inside_description, discount_row);
    ASSERT_LT(inside_discount_row, after_end_marker);

    struct Case {
        const char* what;
        Reply reply;
        std::string arrived;
        bool page_read;                      // whether the maker and the picture came from the page
        std::optional<ByteString> page_text; // stored for the faulty row
        std::size_t requests;                // of the page's address
    };
    const std::vector<Case> cases = {
        {"cut after the description's end", cut_after(page, after_end_marker),
         page.substr(0, after_end_marker), true, reference_[2].page_text, 1},
        {"cut inside the description", cut_after(page, inside_description),
         page.substr(0, inside_description), true,
         page.substr(description, inside_description - description) + "\r\n", 1},
        {"cut inside the discount row", cut_after(page, inside_discount_row),
         page.substr(0, inside_discount_row), true,
         page.substr(description, inside_discount_row - description), 1},
        {"cut before the picture line's markers", cut_after(page, before_picture),
         page.substr(0, before_picture), false, std::nullopt, 1},
        {"stalled after the head", stalled_after_head(page), "", false, std::nullopt, 1},
        {"stalled after the description's end", stalled_after(page, after_end_marker),
         page.substr(0, after_end_marker), true, reference_[2].page_text, 1},
        {"redirect loop", redirect_to(site_address(faulty_page_path)), "", false, std::nullopt,
         requests_of_a_redirect_loop},
        {"redirect to a host that refuses connections",
         redirect_to("http://" + refusing_.host() + "/descr/9002.html"), "", false, std::nullopt,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_case();
        serve(faulty_page_path, c.reply);

        const std::vector<StoredRecord> stored = run_that_goes_on();
        ASSERT_EQ(stored.size(), 4u);
        StoredRecord expected = reference_[2];
        expected.maker = c.page_read ? reference_[2].maker : "";
        expected.page_text = c.page_text;
        EXPECT_EQ(stored[2], expected);
        EXPECT_EQ(read_file(working("html/3.htm")), copy_of_arrived(c.arrived));
        // Without the page's picture line the listing's picture is fetched.
        EXPECT_EQ(read_file(working("images/00000003.jpg")),
                  c.page_read ? faulty_picture() : listing_picture);
        EXPECT_EQ(requests_of(faulty_page_path), c.requests);
    }
}

TEST_F(NetworkFaultTest, PictureThatBreaksOffKeepsWhatArrivedAndTheRunGoesOn)
{
    const std::string picture = faulty_picture();
    struct Case {
        const char* what;
        Reply reply;
        std::optional<std::string> file; // none: no picture file is made
    };
    const std::vector<Case> cases = {
        {"cut after 1500 bytes", cut_after(picture, 1500), picture.substr(0, 1500)},
        {"stalled after 1500 bytes", stalled_after(picture, 1500), picture.substr(0, 1500)},
        {"stalled after the head", stalled_after_head(picture), ""},
        {"redirect loop", redirect_to(site_address(faulty_picture_path)), std::nullopt},
        {"redirect to a host that refuses connections",
         redirect_to("http://" + refusing_.host() + "/9002.jpg"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_case();
        serve(faulty_picture_path, c.reply);

        const std::vector<StoredRecord> stored = run_that_goes_on();
        ASSERT_EQ(stored.size(), 4u);
        // The record names the picture file whatever became of it.
        EXPECT_EQ(stored[2], reference_[2]);
        EXPECT_EQ(read_file(working("html/3.htm")), faulty_page());
        if (c.file) {
            EXPECT_EQ(read_file(working("images/00000003.jpg")), *c.file);
        } else {
            EXPECT_FALSE(fs::exists(working("images/00000003.jpg")));
        }
    }
}

TEST_F(NetworkFaultTest, PictureOnAHostThatRefusesConnectionsIsNamedButNotWritten)
{
    fresh_case();
    serve_category(listing_path,
                   listing_page(faults_category,
                                listing_row("descr/1001.html", "./img/p/1001.jpg", "First", "one")
                                    + listing_row("", "http://" + refusing_.host() + "/9002.jpg",
                                                  "Faulty", "two")
                                    + listing_row("descr/1003.html", "./img/p/1003.jpg", "Third",
                                                  "three")));

    const std::vector<StoredRecord> stored = run_that_goes_on();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[2], (StoredRecord{3, faults_category, "", "Faulty", "images/00000003.jpg",
                                       "two", std::nullopt}));
    EXPECT_FALSE(fs::exists(working("images/00000003.jpg")));
    EXPECT_FALSE(fs::exists(working("html/3.htm")));
}

TEST_F(NetworkFaultTest, ListingPageIsReadAsFarAsItArrived)
{
    const std::string listing = faults_listing();
    const std::string follow_up = sample_file("tools.html?page_=1");
    const std::string first_address = site_address(listing_path);
    const std::string index_failure = "List index out of bounds (0)";
    struct Case {
        const char* what;
        std::string address;
        std::optional<Reply> first_page, second_page; // none: as served by default
        std::string failure;                          // empty: the run ends plainly
        std::size_t stored;                           // records in the table afterwards
        std::vector<std::string> targets_start;       // the first requests of the run
    };
    const std::vector<Case> cases = {
        {"cut before the category marker",
         first_address,
         cut_after(listing, listing.find("class=ac>") + 3),
         std::nullopt,
         index_failure,
         1,
         {first_address}},
        {"stalled after the head",
         first_address,
         stalled_after_head(listing),
         std::nullopt,
         index_failure,
         1,
         {first_address}},
        {"redirect loop", first_address, redirect_to(first_address), std::nullopt, index_failure, 1,
         std::vector<std::string>(requests_of_a_redirect_loop, first_address)},
        {"host that refuses connections",
         "http://" + refusing_.host() + "/faults.html",
         std::nullopt,
         std::nullopt,
         index_failure,
         1,
         {}},
        // The faulty row arrived whole with its separator, the third only in part: two rows are
        // read.
        {"cut inside the third row",
         first_address,
         cut_after(listing, listing.find("descr/1003.html")),
         std::nullopt,
         "",
         3,
         {first_address, site_address("descr/1001.html"), site_address("jpg/1001.jpg"),
          site_address(faulty_page_path), site_address(faulty_picture_path),
          first_address + "?page_=1"}},
        // The rows are all stored before the page after the first is fetched.
        {"page after the first cut before its category marker",
         first_address,
         std::nullopt,
         cut_after(follow_up, follow_up.find("class=ac>") + 3),
         index_failure,
         4,
         {first_address}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_case();
        if (c.first_page)
            serve(listing_path, *c.first_page);
        if (c.second_page)
            serve(listing_path + "?page_=1", *c.second_page);

        if (c.failure.empty()) {
            EXPECT_EQ(run(c.address), RunEnd::returned);
            EXPECT_TRUE(ended_with_category_done());
        } else {
            EXPECT_EQ(run_expecting_failure(c.address).message, c.failure);
        }

        const std::vector<StoredRecord> stored = records();
        ASSERT_EQ(stored.size(), c.stored);
        for (std::size_t i = 0; i < stored.size(); ++i)
            EXPECT_EQ(stored[i], reference_[i]) << "record " << i + 1;
        const std::vector<std::string> targets = server_.targets();
        ASSERT_GE(targets.size(), c.targets_start.size());
        EXPECT_EQ(std::vector<std::string>(targets.begin(),
                                           targets.begin() + long(c.targets_start.size())),
                  c.targets_start);
        if (c.stored == 4) {
            EXPECT_EQ(targets.back(), first_address + "?page_=1");
        } else if (c.stored == 1) {
            EXPECT_EQ(targets.size(), c.targets_start.size());
        }
    }
}

} // namespace
