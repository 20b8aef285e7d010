// Output folders that refuse new files or run out of room in the middle of a harvest. The
// failure ends the run with the message the window shows; the record of the row being read is
// not stored, and the records, page copies and pictures stored before it stay whole.

#include "support/folder_faults.h"
#include "support/harvest_fixture.h"
#include "text/failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
namespace fs = std::filesystem;

namespace {

// Which row fails, and how.
struct FolderCase {
    const char* folder; // "html" or "images"
    int moment;         // the input moment (row) at which the folder turns bad
    std::size_t kept;   // records stored before the failing row
};

const std::vector<FolderCase> folder_cases = {
    {"images", 1, 0},
    {"images", 3, 2},
    {"html", 1, 0},
    {"html", 3, 2},
};

std::string trace_of(const FolderCase& c)
{
    return std::string(c.folder) + " turns bad at row " + std::to_string(c.moment);
}

class DiskFaultTest : public HarvestTest {
protected:
    // A run of `address` with nothing wrong, to compare the failed runs with.
    std::vector<StoredRecord> reference_run(const std::string& address)
    {
        reset();
        EXPECT_EQ(run(address), RunEnd::returned);
        std::vector<StoredRecord> reference = records();
        reset();
        return reference;
    }

    // The records before the failing row are those of the run without faults, with their page
    // copies and pictures as they were fetched.
    void expect_kept(const std::vector<StoredRecord>& reference, std::size_t kept,
                     const std::vector<std::string>& pages,
                     const std::vector<std::string>& pictures)
    {
        const std::vector<StoredRecord> stored = records();
        ASSERT_EQ(stored.size(), kept);
        for (std::size_t i = 0; i < kept; ++i) {
            SCOPED_TRACE("record " + std::to_string(i + 1));
            EXPECT_EQ(stored[i], reference[i]);
            EXPECT_EQ(read_file(working(page_copy_file(i + 1))), pages[i]);
            EXPECT_EQ(read_file(working(picture_file(i + 1))), pictures[i]);
        }
    }
};

TEST_F(DiskFaultTest, ReadOnlyOutputFolderEndsTheRunAndKeepsTheRecordsBefore)
{
    {
        const ReadOnlyFolder probe(working("images"));
        if (!probe.active())
            GTEST_SKIP() << "no way to make a folder refuse new files here: " << probe.why();
    }
    const std::string address = site_address("tools.html");
    const std::vector<StoredRecord> reference = reference_run(address);
    ASSERT_EQ(reference.size(), 5u);
    const std::vector<std::string> pages = {sample_file("descr/1001.html"),
                                            sample_file("descr/1002.html")};
    const std::vector<std::string> pictures = {sample_file("jpg/1001.jpg"),
                                               sample_file("jpg_zoom/1002.jpg")};

    for (const FolderCase& c : folder_cases) {
        SCOPED_TRACE(trace_of(c));
        reset();
        std::optional<ReadOnlyFolder> read_only;
        host_.on_input = [&](int moment) {
            if (moment == c.moment)
                read_only.emplace(working(c.folder));
        };

        const RunFailure failure = run_expecting_failure(address);

        ASSERT_TRUE(read_only.has_value());
        const int refusal = read_only->refusal();
        read_only.reset();
        const std::size_t failing = c.kept + 1;
        if (std::string(c.folder) == "images") {
            EXPECT_EQ(failure.message, "File access denied");
            EXPECT_EQ(failure.io_code, 5);
            // The page copy came first; the picture file was refused before anything was in it.
            EXPECT_TRUE(fs::exists(working(page_copy_file(failing))));
            EXPECT_FALSE(fs::exists(working(picture_file(failing))));
        } else {
            EXPECT_EQ(failure.message, "Cannot create file \""
                                           + working(page_copy_file(failing)).string() + "\". "
                                           + system_error_text(refusal));
            EXPECT_EQ(failure.io_code, 0);
            EXPECT_FALSE(fs::exists(working(page_copy_file(failing))));
            // The row ended at its page: its picture was never asked for.
            EXPECT_EQ(server_.targets().back(),
                      site_address("descr/100" + std::to_string(failing) + ".html"));
        }
        expect_kept(reference, c.kept, pages, pictures);
        // The status line keeps the failing row's text.
        EXPECT_EQ(host_.count(HostEvent::Kind::status_text), static_cast<int>(failing));
        EXPECT_FALSE(ended_with_category_done());
    }
}

// Products with a page of a hundred bytes and a picture of four pieces, so that a file size
// limit can let the page copy through and still stop the picture.
std::string small_page(int number)
{
    return "<HTML><HEAD><TITLE>Small</TITLE></HEAD><BODY>\r\n"
           "<IMG src='/jpg/"
           + std::to_string(number)
           + ".jpg'>\r\n"
             "<B class=gr>\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5</B> "
           + std::to_string(number)
           + "\r\n" // "Описание"
             "</BODY></HTML>\r\n";
}

std::string big_picture(int number)
{
    return std::string(4000, static_cast<char>('a' + number % 26));
}

TEST_F(DiskFaultTest, FullOutputFolderEndsTheRunAndKeepsTheRecordsBefore)
{
    const std::vector<int> products = {9101, 9102, 9103};
    ByteString rows;
    std::vector<std::string> pages, pictures;
    for (int number : products) {
        const std::string page_path = "descr/" + std::to_string(number) + ".html";
        serve(page_path, small_page(number));
        serve("jpg/" + std::to_string(number) + ".jpg", big_picture(number));
        rows += listing_row(page_path, "", "Product " + std::to_string(number), "small");
        pages.push_back(small_page(number));
        pictures.push_back(big_picture(number));
    }
    serve_category("full.html", listing_page("Full", rows));
    const std::string address = site_address("full.html");
    const std::vector<StoredRecord> reference = reference_run(address);
    ASSERT_EQ(reference.size(), products.size());

    for (const FolderCase& c : folder_cases) {
        SCOPED_TRACE(trace_of(c));
        reset();
        const bool pictures_fail = std::string(c.folder) == "images";
        FullDisk disk(working(c.folder));
        SCOPED_TRACE("full by " + disk.how());
        // Under a file size limit the page copy (about a hundred bytes) must still fit when the
        // picture is to fail.
        host_.on_input = [&](int moment) {
            if (moment == c.moment)
                disk.fill(pictures_fail ? 1024 : 50);
        };
        ProductStore store;

        const RunFailure failure = run_expecting_failure(address, store);

        disk.release();
        if (pictures_fail) {
            EXPECT_EQ(failure.message, "Disk full");
            EXPECT_EQ(failure.io_code, 101);
            EXPECT_EQ(read_file(working(page_copy_file(c.kept + 1))), pages[c.kept]);
        } else {
            EXPECT_EQ(failure.message, "Stream write error");
            EXPECT_EQ(failure.io_code, 0);
        }
        expect_kept(reference, c.kept, pages, pictures);
        EXPECT_FALSE(ended_with_category_done());
    }
}

} // namespace
