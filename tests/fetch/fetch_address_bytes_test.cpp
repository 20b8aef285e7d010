// Addresses as pages write them: blanks and control bytes in an address go out percent-encoded,
// and every other byte goes out as it did before.
#include "fetch_fixture.h"

#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::string_literals;

namespace {

// The bytes 01 to 20, in order.
std::string bytes_up_to_blank()
{
    std::string bytes;
    for (int b = 0x01; b <= 0x20; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

} // namespace

TEST_F(FetchTest, BlanksAndControlBytesGoOutPercentEncoded)
{
    struct Case {
        const char* row;
        std::string written; // the address's path as a page writes it
        std::string sent;    // the request target the server sees
    };
    const std::vector<Case> cases = {
        {"picture with a blank", "/img/a b.jpg", "/img/a%20b.jpg"},
        {"product page with a blank", "/descr/10 01.html", "/descr/10%2001.html"},
        {"listing ending in a blank", "/tools.html ", "/tools.html%20"},
        {"listing with a blank in its query", "/tools.html?page_=1&sort=a b",
         "/tools.html?page_=1&sort=a%20b"},
        {"tab", "/img/a\tb.jpg", "/img/a%09b.jpg"},
        {"byte 7F",
         "/img/a\x7F"
         "b.jpg",
         "/img/a%7Fb.jpg"},
        {"CR and LF", "/img/a\r\nb.jpg", "/img/a%0D%0Ab.jpg"},
        {"NUL", "/img/a\0b.jpg"s, "/img/a%00b.jpg"},
        {"every byte from 01 to 20", "/" + bytes_up_to_blank(),
         "/%01%02%03%04%05%06%07%08%09%0A%0B%0C%0D%0E%0F"
         "%10%11%12%13%14%15%16%17%18%19%1A%1B%1C%1D%1E%1F%20"},
        {"escapes already there stay as they are", "/a%20b %41", "/a%20b%20%41"},
        // libcurl's own escaping of bytes 80 to FF in a path, in lower-case hex.
        {"bytes 80 to FF beside a blank", "/img/\xC8\xE7 \x80\xFF.jpg", "/img/%c8%e7%20%80%ff.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        server.forget_requests();
        const std::string body = "body of " + std::string(c.row);
        serve_body(c.sent, body);
        const std::string path = file_path("picture.jpg");

        EXPECT_EQ(page_fetcher::fetch_text(server.url(c.written)), body);
        EXPECT_EQ(page_fetcher::fetch_to_file(server.url(c.written), path),
                  static_cast<std::int32_t>(body.size()));
        EXPECT_EQ(server.targets(), (std::vector<std::string>{c.sent, c.sent}));
        EXPECT_EQ(std::filesystem::exists(path) ? read_file(path) : "no file", body);
        std::filesystem::remove(path);
    }
}
