// What arrives: bodies byte for byte, error pages, redirects, bodies cut short or stalled, and
// the session's connection, cookies and proxy.
#include "fetch_fixture.h"

#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// One row: the status the server answers with and the body it sends. Both fetches must give that
// body back unchanged, whatever the status.
struct BodyCase {
    const char* row;
    int status;
    std::string body;
};

} // namespace

// Each row is fetched twice, once as text and once to a file. Both must give the body exactly, and
// fetch_to_file's count must equal the body's size as an int32.
TEST_F(FetchTest, BodiesArriveByteForByte)
{
    // 1024 bytes is exactly one of the 1024-byte pieces the file is written in, and 2500 is two
    // pieces and 452 bytes. The NUL row needs the s suffix so the string keeps the bytes after its
    // first zero.
    const std::vector<BodyCase> cases = {
        {"empty body", 200, ""},
        {"one byte", 200, "x"},
        {"exactly one piece", 200, every_byte(1024)},
        {"two pieces and a part", 200, every_byte(2500)},
        {"zero bytes inside", 200, "a\0b\0\0c\r\n\0"s},
        {"error page", 404, "<html><body>No such picture</body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        Reply reply;
        reply.status = c.status;
        reply.body = c.body;
        server.serve("/body", reply);
        const std::string path = file_path("body.jpg");

        EXPECT_EQ(page_fetcher::fetch_text(server.url("/body")), c.body);
        EXPECT_EQ(page_fetcher::fetch_to_file(server.url("/body"), path),
                  static_cast<std::int32_t>(c.body.size()));
        ASSERT_TRUE(std::filesystem::exists(path)); // an empty body still makes an empty file
        EXPECT_EQ(read_file(path), c.body);
        // Removed so that the next row's existence check sees a file made by that row and not one
        // left over.
        std::filesystem::remove(path);
    }
}

// The server answers a path it was never given with a page holding "404 Not Found". That page
// comes back like any other body: fetch_to_file stores it and counts its bytes rather than
// failing.
TEST_F(FetchTest, UnknownAddressGivesTheServersErrorPage)
{
    const std::string page = page_fetcher::fetch_text(server.url("/nothing-here"));
    EXPECT_NE(page.find("404 Not Found"), std::string::npos) << page;
    EXPECT_EQ(page_fetcher::fetch_to_file(server.url("/nothing-here"), file_path("p.jpg")),
              static_cast<std::int32_t>(page.size()));
    EXPECT_EQ(read_file(file_path("p.jpg")), page);
}

// The target holds dot segments and an escape. They must reach the server exactly as written, so
// the fetcher neither normalizes the path nor decodes %41.
TEST_F(FetchTest, RequestIsAPlainGetOfTheAddressUnchanged)
{
    const std::string target = "/a/../b/./c?x=1&y=%41";
    serve_body(target, "ok");
    EXPECT_EQ(page_fetcher::fetch_text(server.url(target)), "ok");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, target);
    EXPECT_EQ(requests[0].user_agent, "ZI Redizevo");
    // The fetcher asks for no content encoding, so the head carries no Accept-Encoding line at
    // all.
    EXPECT_EQ(requests[0].head.find("Accept-Encoding"), std::string::npos) << requests[0].head;
}

// The redirect is followed inside each fetch, so each of the two fetches makes two requests, /old
// then /new, which gives the four targets. 10 is the length of "moved here".
TEST_F(FetchTest, RedirectIsFollowedToItsBody)
{
    server.redirect("/old", "/new");
    serve_body("/new", "moved here");

    EXPECT_EQ(page_fetcher::fetch_text(server.url("/old")), "moved here");
    EXPECT_EQ(page_fetcher::fetch_to_file(server.url("/old"), file_path("r.jpg")), 10);
    EXPECT_EQ(read_file(file_path("r.jpg")), "moved here");
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/old", "/new", "/old", "/new"}));
}

// close_after makes the server hang up after that many of the 5000 body bytes. The fetch returns
// the bytes that came rather than failing, and a row of 0 means only the head arrived.
TEST_F(FetchTest, TransferThatBreaksOffKeepsWhatArrived)
{
    struct Case {
        const char* row;
        std::size_t close_after;
    };
    const std::string body = every_byte(5000);
    // A braced list of Case values forms an initializer_list, so this loop needs no vector.
    for (const Case& c : {Case{"after 3000 bytes", 3000}, Case{"right after the head", 0}}) {
        SCOPED_TRACE(c.row);
        Reply reply;
        reply.body = body;
        reply.close_after = c.close_after;
        server.serve("/cut", reply);
        const std::string path = file_path("cut.jpg");

        EXPECT_EQ(page_fetcher::fetch_text(server.url("/cut")), body.substr(0, c.close_after));
        EXPECT_EQ(page_fetcher::fetch_to_file(server.url("/cut"), path),
                  static_cast<std::int32_t>(c.close_after));
        ASSERT_TRUE(std::filesystem::exists(path)); // a response came: the file is made
        EXPECT_EQ(read_file(path), body.substr(0, c.close_after));
        std::filesystem::remove(path);
    }
}

// receive_idle bounds the silence. The server sends sent_before_stall bytes and then stalls for 50
// s, so each fetch ends about 300 ms into the stall with what arrived. The session is reopened so
// that it takes the changed settings.
TEST_F(FetchTest, StalledTransferEndsAfterTheReceiveTimeoutKeepingWhatArrived)
{
    settings.timeouts = {.connect = 60s, .receive_idle = 300ms};
    page_fetcher::open_session(settings);
    struct Case {
        const char* row;
        std::size_t sent_before_stall;
    };
    const std::string body = every_byte(4000);
    for (const Case& c : {Case{"stall after 1500 bytes", 1500}, Case{"stall after the head", 0}}) {
        SCOPED_TRACE(c.row);
        Reply reply;
        reply.body = body;
        reply.close_after = c.sent_before_stall;
        reply.stall = 50s; // far longer than the test; the server's end cuts it short
        server.serve("/slow", reply);
        const std::string path = file_path("slow.jpg");

        EXPECT_EQ(page_fetcher::fetch_text(server.url("/slow")),
                  body.substr(0, c.sent_before_stall));
        EXPECT_EQ(page_fetcher::fetch_to_file(server.url("/slow"), path),
                  static_cast<std::int32_t>(c.sent_before_stall));
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(read_file(path), body.substr(0, c.sent_before_stall));
        std::filesystem::remove(path);
    }
}

// A text fetch and then a file fetch share a single connection, which the server counts as one
// accepted connection for both requests. 6 is the length of "second".
TEST_F(FetchTest, SessionKeepsItsConnectionBetweenFetches)
{
    serve_body("/a", "first");
    serve_body("/b", "second");
    EXPECT_EQ(page_fetcher::fetch_text(server.url("/a")), "first");
    EXPECT_EQ(page_fetcher::fetch_to_file(server.url("/b"), file_path("b.jpg")), 6);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(server.connections(), 1u);
}

// The cookie set by /login goes out with the next fetch of the same session. Closing and reopening
// the session drops it, so the third request carries no Cookie line at all.
TEST_F(FetchTest, SessionKeepsCookiesUntilItCloses)
{
    Reply login;
    login.body = "welcome";
    login.headers = {{"Set-Cookie", "visitor=42; Path=/"}};
    server.serve("/login", login);
    serve_body("/page", "page");

    page_fetcher::fetch_text(server.url("/login"));
    page_fetcher::fetch_text(server.url("/page"));
    page_fetcher::close_session();
    page_fetcher::open_session(settings);
    page_fetcher::fetch_text(server.url("/page"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].head.find("Cookie: visitor=42\r\n"), std::string::npos)
        << requests[1].head;
    EXPECT_EQ(requests[2].head.find("Cookie:"), std::string::npos) << requests[2].head;
}

// The proxy variables are read at each fetch, not when the session opens. The same session goes
// direct, then through the proxy while `proxy` exists, then direct again. The test server also
// acts as the proxy, so it sees the full address as the target of proxied requests. 17 is the
// length of "through the proxy".
TEST_F(FetchTest, ProxyFromTheEnvironmentIsTakenAtEveryFetch)
{
    const std::string site_address = "http://www.zevaro.com/x";
    Reply reply;
    reply.body = "through the proxy";
    server.serve(site_address, reply);
    serve_body("/direct", "direct");

    EXPECT_EQ(page_fetcher::fetch_text(server.url("/direct")), "direct");
    {
        ProxyEnvironment proxy(server.proxy_address());
        EXPECT_EQ(page_fetcher::fetch_text(site_address), "through the proxy");
        EXPECT_EQ(page_fetcher::fetch_to_file(site_address, file_path("x.jpg")), 17);
        EXPECT_EQ(read_file(file_path("x.jpg")), "through the proxy");
    }
    EXPECT_EQ(page_fetcher::fetch_text(server.url("/direct")), "direct");

    EXPECT_EQ(server.targets(),
              (std::vector<std::string>{"/direct", site_address, site_address, "/direct"}));
    // The proxied request carries the same agent string as a direct one.
    EXPECT_EQ(server.requests()[1].user_agent, "ZI Redizevo");
}
