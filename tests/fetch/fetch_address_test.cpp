// When nothing is fetched: no session, and addresses that cannot be opened. Neither gives a
// text, a count or a file, and a file already at the path stays as it was.
#include "fetch_fixture.h"
#include "own_network.h"

#include <gtest/gtest-spi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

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
             page_fetcher::open_session(settings);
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
    // A file: address would read its blank, sent as %20, as the blank again.
    const std::string spaced_secret = file_path("secret file.txt");
    write_file(spaced_secret, "local secret");
    server.redirect("/to-file", "file://" + secret);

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
        {"connection refused", "http://127.0.0.1:" + std::to_string(closed_port()) + "/page", {}},
        {"file scheme", "file://" + secret, {}},
        {"file scheme with a blank in the path", "file://" + spaced_secret, {}},
        {"blank before the scheme", " " + server.url("/page"), {}},
        {"tab inside the scheme", "ht\ttp://127.0.0.1:" + port + "/page", {}},
        {"dict scheme", "dict://127.0.0.1:" + port + "/page", {}},
        {"gopher scheme", "gopher://127.0.0.1:" + port + "/page", {}},
        {"redirect to a file address",
         server.url("/to-file"),
         {"/to-file", "/to-file", "/to-file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        server.forget_requests();
        expect_nothing_fetched(c.address);
        EXPECT_EQ(server.targets(), c.targets_seen);
    }
    EXPECT_EQ(read_file(secret), "local secret");
}

// A lookup of a host that does not resolve would still ask the machine's resolver, so these
// rows run in a child process inside a network namespace of its own: the lookup reaches no
// resolver and no packet leaves the machine. The child re-runs this test up to EXPECT_EXIT and
// leaves with 0 when its checks held, 1 when one failed, and `network_refused` when it could not
// enter the namespace. A death-test child reports nothing itself, so it collects its failures
// and writes them to its error output, which the parent shows.
TEST_F(NothingFetched, HostsThatDoNotResolve)
{
    constexpr int network_refused = 77;
    const std::string unresolved = "http://nowhere.invalid/page";

    auto checks_in_own_network = [&]() -> int {
        ::testing::TestPartResultArray results;
        ::testing::ScopedFakeTestPartResultReporter collect(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        auto failures_shown = [&results] {
            for (int i = 0; i < results.size(); ++i) {
                const auto& result = results.GetTestPartResult(i);
                std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                             result.line_number(), result.message());
            }
            return results.size();
        };

        const std::string refusal = enter_own_network();
        if (!refusal.empty()) {
            std::fprintf(stderr, "%s\n", refusal.c_str());
            return network_refused;
        }
        // Without a proxy in the environment, so that the fetcher looks the host up itself.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(name);
        // Started after the move, so that it listens on the namespace's own loopback.
        HttpServer inside(std::chrono::seconds(60));
        inside.redirect("/to-nowhere", unresolved);
        struct Case {
            const char* row;
            std::string address;
            std::vector<std::string> targets_seen;
        };
        const std::vector<Case> cases = {
            {"host that does not resolve", unresolved, {}},
            {"redirect to a host that does not resolve",
             inside.url("/to-nowhere"),
             {"/to-nowhere", "/to-nowhere", "/to-nowhere"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.row);
            inside.forget_requests();
            expect_nothing_fetched(c.address);
            EXPECT_EQ(inside.targets(), c.targets_seen);
        }
        return failures_shown() > 0 ? 1 : 0;
    };

    // Re-executed rather than only forked: the fixture's server thread is already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int status = 0;
    auto passed_or_refused = [&status](int exit_status) {
        status = exit_status;
        const int code = WIFEXITED(exit_status) ? WEXITSTATUS(exit_status) : -1;
        return code == 0 || code == network_refused;
    };
    EXPECT_EXIT(::_exit(checks_in_own_network()), passed_or_refused, "");
    if (WIFEXITED(status) && WEXITSTATUS(status) == network_refused)
        GTEST_SKIP()
            << "needs a network namespace of its own (root): unshare(CLONE_NEWNET) was refused, "
               "and a real lookup would ask the machine's resolver";
}
