// When nothing is fetched: no session, and addresses that cannot be opened. Neither gives a
// text, a count or a file, and a file already at the path stays as it was.
#include "fetch_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// A loopback port with nothing listening on it: bound once, then given up.
std::uint16_t closed_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

class NothingFetched : public FetchTest {
protected:
    // Both fetches of `address` give nothing: no file at a fresh path, an old file untouched.
    void expect_nothing_fetched(const std::string& address)
    {
        const std::string fresh = file_path("fresh.jpg");
        const std::string old = file_path("old.jpg");
        write_file(old, "old picture");

        EXPECT_EQ(page_fetcher::fetch_text(address), "");
        EXPECT_EQ(page_fetcher::fetch_to_file(address, fresh), 0);
        EXPECT_FALSE(std::filesystem::exists(fresh));
        EXPECT_EQ(page_fetcher::fetch_to_file(address, old), 0);
        EXPECT_EQ(read_file(old), "old picture");
    }
};

} // namespace

TEST_F(NothingFetched, WithoutASession)
{
    serve_body("/page", "page");
    struct Case {
        const char* row;
        std::function<void()> make_state;
    };
    const std::vector<Case> cases = {
        {"closed before any fetch", [] { page_fetcher::close_session(); }},
        {"closed after use",
         [this] {
             page_fetcher::close_session();
             page_fetcher::open_session();
             ASSERT_EQ(page_fetcher::fetch_text(server.url("/page")), "page");
             page_fetcher::close_session();
             server.forget_requests();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        c.make_state();
        EXPECT_FALSE(page_fetcher::session_open());
        expect_nothing_fetched(server.url("/page"));
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(NothingFetched, AddressesThatCannotBeOpened)
{
    // Something the server would gladly send, and a local file no address may read.
    serve_body("/page", "page");
    const std::string secret = file_path("secret.txt");
    write_file(secret, "local secret");
    server.redirect("/to-file", "file://" + secret);
    server.redirect("/to-nowhere", "http://nowhere.invalid/page");

    const std::string port = std::to_string(server.port());
    struct Case {
        const char* row;
        std::string address;
        std::vector<std::string> targets_seen;
    };
    const std::vector<Case> cases = {
        {"no scheme, host and port", "127.0.0.1:" + port + "/page", {}},
        {"no scheme, host only", "www.zevaro.com/page", {}},
        {"empty address", "", {}},
        {"host that does not resolve", "http://nowhere.invalid/page", {}},
        {"connection refused", "http://127.0.0.1:" + std::to_string(closed_port()) + "/page", {}},
        {"file scheme", "file://" + secret, {}},
        {"dict scheme", "dict://127.0.0.1:" + port + "/page", {}},
        {"gopher scheme", "gopher://127.0.0.1:" + port + "/page", {}},
        {"redirect to a file address", server.url("/to-file"), {"/to-file", "/to-file", "/to-file"}},
        {"redirect to a host that does not resolve", server.url("/to-nowhere"),
         {"/to-nowhere", "/to-nowhere", "/to-nowhere"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        server.forget_requests();
        expect_nothing_fetched(c.address);
        EXPECT_EQ(server.targets(), c.targets_seen);
    }
    EXPECT_EQ(read_file(secret), "local secret");
}
