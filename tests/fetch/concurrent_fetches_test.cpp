// Fetches under way at once: they run together over their connections and keep them, each
// brings what the one-at-a-time fetch brings, a fault is tried again while the others go on, and
// an answer asking to hold back holds every new attempt.
#include "fetch_fixture.h"

#include "fetch/concurrent_fetches.h"
#include "fetch/retry_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
using page_fetcher::ConcurrentFetches;
using page_fetcher::FetchedBody;

namespace {

using Id = ConcurrentFetches::Id;

// Drives the fetches until all of `ids` are done, or a bound far past any test's need.
void run_until_done(ConcurrentFetches& fetches, const std::vector<Id>& ids)
{
    // The 60 s bound lies far past any test's need, so a fetch that never ends fails the assertion
    // below instead of hanging the suite.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    // A fetch counts as done when done(id) is true for it; an empty list of ids counts as done at
    // once, so the loop then runs no slice at all.
    auto all_done = [&] {
        return std::all_of(ids.begin(), ids.end(), [&](Id id) { return fetches.done(id); });
    };
    // Each run_for drives the fetches for one 100 ms slice, and the condition is checked again
    // after every slice, so the loop can run up to one slice past the bound.
    while (!all_done() && std::chrono::steady_clock::now() < give_up)
        fetches.run_for(100ms);
    // On failure this assertion returns from this helper only; the calling test goes on, and its
    // later take() checks then fail as well.
    ASSERT_TRUE(all_done());
}

// What a listener heard, one line per event: "failed <address>: <what>",
// "waiting <address>: <seconds>", "incomplete <address>: <what>".
class HeardFaults : public page_fetcher::FetchListener {
public:
    // Each override appends one line in the format above. The lines keep the order in which the
    // fetcher calls the listener, and the tests compare the whole list.
    void attempt_failed(const ByteString& address, const std::string& what) override
    {
        lines.push_back("failed " + address + ": " + what);
    }
    void waiting(const ByteString& address, std::chrono::milliseconds wait) override
    {
        // seconds_text writes the wait in seconds; a 50 ms first wait shows as "0.05 s" in
        // EachFetchsListenerHearsItsOwnFaults.
        lines.push_back("waiting " + address + ": " + page_fetcher::seconds_text(wait));
    }
    void stayed_incomplete(const ByteString& address, const std::string& what) override
    {
        lines.push_back("incomplete " + address + ": " + what);
    }
    // Ticks are only counted. A test checks that only the session's listener receives them, and
    // only while a fetch waits.
    void wait_tick() override { ++ticks; }

    // Lines and ticks are public so that each test can read them, or clear them between fetches,
    // directly.
    std::vector<std::string> lines;
    int ticks = 0;
};

// Stops a server when a fetch waits for its next attempt, so that the attempt finds none.
class StopsServerWhenWaiting : public HeardFaults {
public:
    // This listener keeps a reference to the caller's optional, so that optional must outlive it.
    explicit StopsServerWhenWaiting(std::optional<HttpServer>& server) : server_(server) {}
    void waiting(const ByteString& address, std::chrono::milliseconds wait) override
    {
        HeardFaults::waiting(address, wait);
        // Resetting the optional destroys the server while the fetch waits. The next attempt then
        // finds no listener on that port and fails with "connection refused", as the tests expect
        // of the third line.
        server_.reset();
    }

private:
    std::optional<HttpServer>& server_;
};

// The whole body is set, but the server closes the connection after `after` bytes of it; with 0 it
// closes right after the head, as the "cut right after the head" case uses.
Reply cut_reply(const std::string& body, std::size_t after)
{
    Reply reply;
    reply.body = body;
    reply.close_after = after;
    return reply;
}

class ConcurrentFetchTest : public FetchTest {
protected:
    // Opens the session anew with `retries`, so that the fetches made after take them.
    void allow_retries(int retries, std::chrono::milliseconds first_wait)
    {
        // Fields not named in the designated initializer take their defaults.
        settings.retries = {.retries = retries, .first_wait = first_wait};
        // The settings count only once the session is opened with them. Fetches started after this
        // call take them, so each test calls it before it makes its ConcurrentFetches.
        page_fetcher::open_session(settings);
    }
};

} // namespace

TEST_F(ConcurrentFetchTest, FetchesRunAtOnceOverAsManyConnections)
{
    // Each connection count gets its own server, so that server's connection and waiting counts
    // start from nothing.
    for (const int connections : {2, 4, 16}) {
        SCOPED_TRACE("connections: " + std::to_string(connections));
        HttpServer local(60s);
        // Twice as many fetches as connections: the first ones are answered only once all
        // connections wait at once.
        local.hold_answers(static_cast<std::size_t>(connections), 30s);
        // The constructor argument is the number of connections the fetches share. Fetches beyond
        // it queue until a connection frees.
        ConcurrentFetches fetches(connections);
        std::vector<Id> ids;
        for (int i = 0; i < 2 * connections; ++i) {
            Reply reply;
            reply.body = "body " + std::to_string(i);
            local.serve("/p" + std::to_string(i), reply);
            // A null listener leaves the fetch to the listener that the session was opened with.
            ids.push_back(fetches.start(local.url("/p" + std::to_string(i)), nullptr));
        }
        run_until_done(fetches, ids);

        // The first count proves the fetches ran together. The second proves that the second half
        // of the fetches reused the same connections instead of opening new ones.
        EXPECT_EQ(local.most_waiting_at_once(), static_cast<std::size_t>(connections));
        EXPECT_EQ(local.connections(), static_cast<std::size_t>(connections));
        for (int i = 0; i < 2 * connections; ++i) {
            // The bodies are taken in the order the fetches were started, and each must carry its
            // own path's text.
            const FetchedBody body = fetches.take(ids[i]);
            EXPECT_TRUE(body.responded);
            EXPECT_EQ(body.text(), "body " + std::to_string(i));
        }
    }
}

TEST_F(ConcurrentFetchTest, ConnectionsAreKeptForTheNextFetches)
{
    // One object serves both rounds, so the second round can reuse the first round's two
    // connections: six requests over two connections in all.
    ConcurrentFetches fetches(2);
    for (const char* round : {"first round", "second round"}) {
        SCOPED_TRACE(round);
        std::vector<Id> ids;
        for (int i = 0; i < 3; ++i)
            ids.push_back(
                fetches.start(serve_body("/k" + std::to_string(i), "kept " + std::to_string(i)),
                              nullptr));
        run_until_done(fetches, ids);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(fetches.take(ids[i]).text(), "kept " + std::to_string(i));
    }
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(server.connections(), 2u);
}

TEST_F(ConcurrentFetchTest, FetchesBeginInTheOrderTheyWereQueued)
{
    // With a single connection the fetches run one after another, so the server's targets show the
    // order in which they began. The paths are queued out of alphabetical order, so a sorted order
    // would not pass.
    ConcurrentFetches fetches(1);
    std::vector<Id> ids;
    std::vector<std::string> queued;
    for (const char* path : {"/c", "/a", "/d", "/b"}) {
        queued.push_back(path);
        ids.push_back(fetches.start(serve_body(path, path), nullptr));
    }
    run_until_done(fetches, ids);
    EXPECT_EQ(server.targets(), queued);
}

TEST_F(ConcurrentFetchTest, EachFetchBringsWhatTheOneAtATimeFetchBrings)
{
    // The 300 ms receive idle timeout is what ends the stalled case long before the 50 s stall.
    settings.timeouts = {.connect = 60s, .receive_idle = 300ms};
    page_fetcher::open_session(settings);
    const std::string body = every_byte(5000);
    struct Case {
        const char* row;
        std::string address;
        bool responds;
    };
    // This local serve registers any Reply and returns its address, next to the fixture's
    // serve_body, which serves a plain body.
    auto serve = [this](const std::string& path, Reply reply) {
        server.serve(path, std::move(reply));
        return server.url(path);
    };
    Reply chunked;
    chunked.body = body;
    chunked.chunk_size = 700;
    Reply chunked_cut = chunked;
    chunked_cut.close_after = 2000;
    Reply error_page;
    error_page.status = 404;
    error_page.body = "<html><body>No such picture</body></html>";
    Reply unavailable;
    unavailable.status = 503;
    unavailable.body = "<HTML>Service Unavailable</HTML>";
    Reply stalled = cut_reply(body, 1500);
    stalled.stall = 50s; // far longer than the test; the server's end cuts it short
    server.redirect("/old", "/plain");
    const std::string secret = file_path("secret.txt");
    write_file(secret, "local secret");
    // The body is served under the encoded path. The "address with a blank" case gives a raw blank
    // and must reach this body, so the blank has to go out as %20.
    serve_body("/a%20b.jpg", "spaced");

    // `responds` says whether a server answered the reference fetch. Only the four addresses that
    // reach no HTTP server (refused, file scheme, no scheme, empty) have false.
    const std::vector<Case> cases = {
        {"plain", serve_body("/plain", body), true},
        {"chunked", serve("/chunked", chunked), true},
        {"empty", serve_body("/empty", ""), true},
        {"error page", serve("/missing", error_page), true},
        {"the server's own 404 page", server.url("/nothing-here"), true},
        {"redirect", server.url("/old"), true},
        {"cut body", serve("/cut", cut_reply(body, 3000)), true},
        {"cut right after the head", serve("/cut-at-head", cut_reply(body, 0)), true},
        {"cut chunked body", serve("/chunked-cut", chunked_cut), true},
        {"stalled body", serve("/stalled", stalled), true},
        {"server unavailable", serve("/unavailable", unavailable), true},
        {"address with a blank", server.url("/a b.jpg"), true},
        {"connection refused", "http://127.0.0.1:" + std::to_string(closed_port()) + "/page",
         false},
        {"file scheme", "file://" + secret, false},
        {"no scheme", "127.0.0.1:" + std::to_string(server.port()) + "/plain", false},
        {"empty address", "", false},
    };

    // Holds what the session's own fetches bring for one address: fetch_text's text and outcome,
    // and fetch_to_file's file and outcome. The concurrent body is compared against both.
    struct OneAtATime {
        std::string text;
        bool file_made = false;
        std::string file;
        page_fetcher::FetchOutcome text_outcome;
        page_fetcher::FetchOutcome file_outcome;
    };
    std::vector<OneAtATime> expected;
    for (const auto& c : cases) {
        OneAtATime one;
        one.text = page_fetcher::fetch_text(c.address, one.text_outcome);
        const std::string path = file_path("one.jpg");
        page_fetcher::fetch_to_file(c.address, path, one.file_outcome);
        // Whether fetch_to_file made the file at all tells whether a server answered. The file is
        // removed so that the next case starts without it.
        one.file_made = std::filesystem::exists(path);
        if (one.file_made)
            one.file = read_file(path);
        std::filesystem::remove(path);
        expected.push_back(one);
    }

    // Four connections for sixteen cases, so several cases run at once while the rest queue behind
    // them.
    ConcurrentFetches fetches(4);
    std::vector<Id> ids;
    for (const auto& c : cases)
        ids.push_back(fetches.start(c.address, nullptr));
    run_until_done(fetches, ids);
    int incomplete = 0;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].row);
        const FetchedBody fetched = fetches.take(ids[i]);
        // The first check ties the table's responds column to the reference fetch. The rest
        // compare the concurrent body with it: responded, text, each piece between 1 byte and
        // piece_size, the fault against both reference outcomes, and the status.
        EXPECT_EQ(expected[i].file_made, cases[i].responds);
        EXPECT_EQ(fetched.responded, expected[i].file_made);
        EXPECT_EQ(fetched.text(), expected[i].text);
        EXPECT_EQ(fetched.text(), expected[i].file);
        for (const ByteString& piece : fetched.pieces) {
            EXPECT_GT(piece.size(), 0u);
            EXPECT_LE(piece.size(), page_fetcher::piece_size);
        }
        EXPECT_EQ(fetched.outcome.fault, expected[i].text_outcome.fault);
        EXPECT_EQ(fetched.outcome.fault, expected[i].file_outcome.fault);
        EXPECT_EQ(fetched.outcome.status, expected[i].text_outcome.status);
        incomplete += fetched.outcome.whole() ? 0 : 1;
    }
    // Only the plain, chunked, empty and redirected bodies and the one with a blank came whole.
    EXPECT_EQ(incomplete, static_cast<int>(cases.size()) - 5);
}

TEST_F(ConcurrentFetchTest, AResponseThatCameStaysComeWhenTheNextAttemptFindsNoServer)
{
    // The server lives in an optional so that the listener can destroy it mid-fetch; cut_address
    // builds it anew for each of the two fetches.
    std::optional<HttpServer> vanishing;
    StopsServerWhenWaiting stopper(vanishing);
    // One retry with no wait: the first attempt is cut after 1000 of 3000 bytes, the listener
    // stops the server while the fetch waits, and the second attempt is refused.
    page_fetcher::open_session({.timeouts = {}, .retries = {.retries = 1, .first_wait = 0ms}},
                               &stopper);
    auto cut_address = [&vanishing] {
        vanishing.emplace(60s);
        vanishing->serve("/cut", cut_reply(every_byte(3000), 1000));
        return vanishing->url("/cut");
    };
    // The session's fetch tells its listener that it stayed incomplete; a concurrent one leaves
    // that to its body's outcome.
    auto second_attempt_refused = [&stopper](std::size_t lines) {
        ASSERT_EQ(stopper.lines.size(), lines);
        EXPECT_NE(stopper.lines[2].find("failed"), std::string::npos) << stopper.lines[2];
        EXPECT_NE(stopper.lines[2].find("connection refused"), std::string::npos)
            << stopper.lines[2];
        if (lines > 3) {
            EXPECT_NE(stopper.lines[3].find("incomplete"), std::string::npos) << stopper.lines[3];
        }
        // Clearing the lines lets the second fetch's lines be counted from zero.
        stopper.lines.clear();
    };

    // The one-at-a-time fetch keeps the file it made, emptied for the attempt that brought nothing.
    const std::string path = file_path("cut.jpg");
    // fetch_to_file returns 0 because the last attempt brought nothing. The file it made is left
    // empty rather than holding the first attempt's 1000 bytes.
    EXPECT_EQ(page_fetcher::fetch_to_file(cut_address(), path), 0);
    second_attempt_refused(4);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(read_file(path), "");

    ConcurrentFetches fetches(2);
    const Id id = fetches.start(cut_address(), nullptr);
    run_until_done(fetches, {id});
    second_attempt_refused(3);
    const FetchedBody body = fetches.take(id);
    // responded stays true from the first attempt's answer. The pieces are empty because the retry
    // started the body over, and the fault is the last attempt's.
    EXPECT_TRUE(body.responded);
    EXPECT_EQ(body.outcome.fault, "connection refused");
    EXPECT_TRUE(body.pieces.empty());
}

TEST_F(ConcurrentFetchTest, ATransientFaultIsTriedAgainWhileTheOthersComplete)
{
    // One retry after 500 ms, long enough for /other to take the single connection while /flaky
    // waits.
    allow_retries(1, 500ms);
    const std::string body = every_byte(3000);
    serve_body("/flaky", body);
    // Only the first request for /flaky gets the cut reply; later ones get the whole body
    // registered just before.
    server.serve_fault("/flaky", cut_reply(body, 100), 1);
    ConcurrentFetches fetches(1);
    const Id flaky = fetches.start(server.url("/flaky"), nullptr);
    const Id other = fetches.start(serve_body("/other", "other"), nullptr);

    // The one connection is free while the cut fetch waits for its next attempt.
    run_until_done(fetches, {other});
    EXPECT_FALSE(fetches.done(flaky));
    run_until_done(fetches, {flaky});

    const FetchedBody again = fetches.take(flaky);
    EXPECT_TRUE(again.responded);
    EXPECT_EQ(again.text(), body); // started over, not the cut attempt's bytes and then the whole
    EXPECT_EQ(fetches.take(other).text(), "other");
    // The retry of /flaky comes after /other, which shows that the wait did not hold the
    // connection.
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/flaky", "/other", "/flaky"}));
}

TEST_F(ConcurrentFetchTest, AnAnswerAskingToHoldBackHoldsEveryNewAttempt)
{
    allow_retries(1, 500ms);
    struct Case {
        const char* row;
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> targets; // the held fetch's retry comes before the other fetch
    };
    // After a 503, or a 429, the retry of /busy goes before /next, because the answer holds every
    // new attempt. A 500 or 502 holds only its own fetch, so /next goes first.
    const std::vector<std::string> held = {"/busy", "/busy", "/next"};
    const std::vector<std::string> not_held = {"/busy", "/next", "/busy"};
    const std::vector<Case> cases = {
        {"503 with Retry-After", 503, {{"Retry-After", "1"}}, held},
        {"503 without Retry-After", 503, {}, held},
        {"429 with Retry-After", 429, {{"Retry-After", "1"}}, held},
        {"500, for this fetch alone", 500, {}, not_held},
        {"502, for this fetch alone", 502, {}, not_held},
    };
    serve_body("/busy", "finally");
    serve_body("/next", "next");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Forgetting the requests gives each case its own list of targets.
        server.forget_requests();
        Reply fault;
        fault.status = c.status;
        fault.body = "try later";
        fault.headers = c.headers;
        server.serve_fault("/busy", fault, 1);
        // A single connection fixes the order of the attempts, so the target lists are exact.
        ConcurrentFetches fetches(1);
        const Id busy = fetches.start(server.url("/busy"), nullptr);
        const Id next = fetches.start(server.url("/next"), nullptr);
        run_until_done(fetches, {busy, next});

        EXPECT_EQ(fetches.take(busy).text(), "finally");
        EXPECT_EQ(fetches.take(next).text(), "next");
        EXPECT_EQ(server.targets(), c.targets);
    }
}

TEST_F(ConcurrentFetchTest, AnAnswerAskingToHoldBackWithNoAttemptAfterItHoldsNothing)
{
    // The last attempt, with retries left and without: nothing follows the answer to wait for.
    for (const int retries : {0, 1}) {
        SCOPED_TRACE(retries);
        allow_retries(retries, 0ms);
        server.forget_requests();
        Reply busy;
        busy.status = 503;
        busy.body = "try later";
        busy.headers = {{"Retry-After", "120"}}; // past the bound of run_until_done
        // There is one fault per attempt, so every attempt gets the 503 and the last answer has no
        // attempt after it.
        server.serve_fault("/busy", busy, static_cast<std::size_t>(retries) + 1);
        serve_body("/next", "next");
        ConcurrentFetches fetches(1);
        const Id held = fetches.start(server.url("/busy"), nullptr);
        // The last attempt's answer comes before the other fetch starts, when it is the first.
        if (retries == 0)
            run_until_done(fetches, {held});
        const Id next = fetches.start(server.url("/next"), nullptr);
        if (retries == 0) {
            run_until_done(fetches, {next});
            // With no retries the 503 ends the fetch at once as "HTTP 503". Despite its
            // Retry-After of 120, /next then runs without waiting.
            EXPECT_EQ(fetches.take(held).outcome.fault, "HTTP 503");
            EXPECT_EQ(fetches.take(next).text(), "next");
        } else {
            // The first answer holds every connection for its 120 s: the other fetch waits.
            fetches.run_for(300ms);
            EXPECT_FALSE(fetches.done(next));
        }
    }
}

TEST_F(ConcurrentFetchTest, AfterAStopRequestAWaitingFetchEndsWithItsLastAttempt)
{
    // A listener that asks for the stop once the fetch waits for its next attempt.
    class StopsWhenWaiting : public HeardFaults {
    public:
        // The stop is asked for only from inside the wait, after the first attempt failed.
        void waiting(const ByteString& address, std::chrono::milliseconds wait) override
        {
            HeardFaults::waiting(address, wait);
            stop = true;
        }
        bool stop_requested() override { return stop; }
        bool stop = false;
    };
    StopsWhenWaiting listener;
    // A 600 s first wait lies far past run_until_done's 60 s bound, so finishing at all proves
    // that the stop ends the wait.
    allow_retries(5, 600s);
    Reply busy;
    busy.status = 500;
    busy.body = "broken";
    // A thousand faults means every attempt would fail, whatever the retries.
    server.serve_fault("/busy", busy, 1000);
    ConcurrentFetches fetches(2);
    const Id id = fetches.start(server.url("/busy"), &listener);
    run_until_done(fetches, {id});

    const FetchedBody body = fetches.take(id);
    // The body is the one attempt's error page, and only one request reached the server: no retry
    // followed the stop.
    EXPECT_EQ(body.text(), "broken");
    EXPECT_EQ(body.outcome.fault, "HTTP 500");
    EXPECT_EQ(server.targets().size(), 1u);
}

TEST_F(ConcurrentFetchTest, AfterAStopRequestAFetchInHandIsCutPastItsGraceAndNoneStartsAfter)
{
    class StopFlag : public HeardFaults {
    public:
        bool stop_requested() override { return stop; }
        bool stop = false;
    };
    StopFlag listener;
    // A fetch under way when the stop is asked gets this 300 ms of grace before it is cut.
    settings.timeouts.after_stop = 300ms;
    page_fetcher::open_session(settings, &listener);
    Reply minute; // a byte each 50 ms
    minute.body = std::string(1200, 't');
    minute.drip = 1;
    // At one byte each 50 ms, the 1200 bytes would take a minute.
    minute.pace = 50ms;
    server.serve("/minute", minute);
    const std::string page = serve_body("/page", "page");
    ConcurrentFetches fetches(2);
    const Id slow = fetches.start(server.url("/minute"), &listener);
    const Id quick = fetches.start(page, &listener);
    run_until_done(fetches, {quick});
    // Waits until the server has seen /minute, so the fetch is under way before the stop is asked.
    ASSERT_TRUE(server.wait_for_target("/minute", 10s));

    listener.stop = true;
    const auto asked = std::chrono::steady_clock::now();
    run_until_done(fetches, {slow});
    // The cut must come well inside 10 s, far short of the minute the body needs.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    const FetchedBody cut = fetches.take(slow);
    EXPECT_EQ(cut.outcome.fault, "cut by a stop");
    // The cut body holds some of the dripped bytes, but not all of them.
    EXPECT_GT(cut.text().size(), 0u);
    EXPECT_LT(cut.text().size(), minute.body.size());
    EXPECT_EQ(fetches.take(quick).text(), "page");

    // Past the grace a fetch is not made at all.
    const Id late = fetches.start(page, &listener);
    run_until_done(fetches, {late});
    const FetchedBody none = fetches.take(late);
    EXPECT_FALSE(none.responded);
    EXPECT_EQ(none.outcome.fault, "cut by a stop");
    std::vector<std::string> targets = server.targets();
    // The two first fetches ran on two connections at once, so their order of arrival is not
    // fixed; sorting them shows that the late fetch never reached the server.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/minute", "/page"}));
}

TEST_F(ConcurrentFetchTest, ABodyPastTheSizeLimitIsCutThereAndOneOfExactlyTheLimitIsWhole)
{
    settings.max_size = 50000;
    page_fetcher::open_session(settings);
    Reply endless;
    endless.body = std::string(1000, 'p');
    endless.chunk_size = 1000;
    // A 1000-byte chunk repeated as often as the count allows, so the body does not end on its
    // own.
    endless.repeat = std::numeric_limits<std::uint64_t>::max();
    Reply exact;
    exact.body = std::string(50000, 'p');
    Reply exact_chunked = exact;
    exact_chunked.chunk_size = 1000;
    Reply one_past = exact;
    one_past.body += 'p';
    struct Case {
        const char* row;
        Reply reply;
        std::string fault;
    };
    // Every case keeps exactly 50000 bytes. The endless body is cut at the limit; a body
    // announcing 50001 bytes gets the announced size in its fault; exactly 50000 bytes, chunked or
    // not, is whole.
    const std::vector<Case> cases = {
        {"an endless body", endless, "larger than 50000 bytes, cut"},
        {"a body of exactly the limit", exact, ""},
        {"a chunked body of exactly the limit", exact_chunked, ""},
        {"a body one byte past the limit", one_past,
         "announced 50001 bytes, larger than 50000 bytes, cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Each case serves its own reply at the same path /body.
        server.serve("/body", c.reply);
        ConcurrentFetches fetches(2);
        const Id id = fetches.start(server.url("/body"), nullptr);
        run_until_done(fetches, {id});

        const FetchedBody body = fetches.take(id);
        EXPECT_EQ(body.text(), std::string(50000, 'p'));
        EXPECT_EQ(body.outcome.fault, c.fault);
    }
}

TEST_F(ConcurrentFetchTest, ALargeBodyWaitsInItsFileAndIsPutInPlaceInPiecesOfAKilobyte)
{
    struct Case {
        const char* row;
        std::size_t size;
        bool spilled;
    };
    // 300 KiB stays in memory. 3 MiB and 5 bytes passes the memory's share and goes to the file
    // given as the third argument of start.
    const std::vector<Case> cases = {
        {"held in memory", 300 * 1024, false},
        {"past the memory's share", 3 * 1024 * 1024 + 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const std::string bytes = every_byte(c.size);
        const std::string address = serve_body("/picture.jpg", bytes);
        // This path is the body's file. It exists only while a spilled body is held.
        const std::string spill = file_path(".ahead-1.part");
        const std::string path = file_path("00000001.jpg");
        {
            ConcurrentFetches fetches(2);
            const Id id = fetches.start(address, nullptr, spill);
            run_until_done(fetches, {id});
            const FetchedBody body = fetches.take(id);
            EXPECT_EQ(body.spilled != nullptr, c.spilled);
            EXPECT_EQ(std::filesystem::exists(spill), c.spilled);

            // The count of write calls is optional: when a count is missing on either side, the
            // check below is skipped.
            const std::optional<std::uint64_t> before = write_calls_of_this_thread();
            EXPECT_EQ(page_fetcher::save_fetched_body(body, path),
                      static_cast<std::int32_t>(c.size));
            const std::optional<std::uint64_t> after = write_calls_of_this_thread();
            if (before && after) {
                // At least one write per kilobyte or part of one: 300 KiB gives 300, and 3 MiB
                // plus 5 bytes gives 3073.
                EXPECT_GE(*after - *before, (c.size + 1023) / 1024);
            }
            EXPECT_EQ(read_file(path), bytes);
        }
        // The file goes with the body.
        EXPECT_FALSE(std::filesystem::exists(spill));
    }
}

TEST_F(ConcurrentFetchTest, ARetriedAttemptStartsItsBodyOverInMemoryAndInItsFile)
{
    // One retry with no wait, so the second attempt follows the cut first one at once.
    allow_retries(1, 0ms);
    const std::string large = every_byte(3 * 1024 * 1024 + 5);
    const std::string small = every_byte(300 * 1024);
    struct Case {
        const char* row;
        Reply first;        // the answer of the first attempt, which breaks off
        std::string second; // of the second, whole
        bool spilled;
    };
    // In the third case the first attempt spilled 2 MiB into the file, yet the whole second answer
    // fits in memory. The body is then not spilled, and its file must no longer exist.
    const std::vector<Case> cases = {
        {"broke off in memory, whole in memory", cut_reply(small, 100 * 1024), small, false},
        {"broke off in its file, whole in its file", cut_reply(large, 2 * 1024 * 1024), large,
         true},
        {"broke off in its file, whole in memory", cut_reply(large, 2 * 1024 * 1024), small, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const std::string address = serve_body("/picture.jpg", c.second);
        server.serve_fault("/picture.jpg", c.first, 1);
        const std::string spill = file_path(".ahead-1.part");
        const std::string path = file_path("00000001.jpg");
        {
            ConcurrentFetches fetches(2);
            const Id id = fetches.start(address, nullptr, spill);
            run_until_done(fetches, {id});
            const FetchedBody body = fetches.take(id);
            EXPECT_TRUE(body.outcome.whole()) << body.outcome.fault;
            EXPECT_EQ(body.spilled != nullptr, c.spilled);
            EXPECT_EQ(std::filesystem::exists(spill), c.spilled);
            // The picture is the second answer alone, nothing of the first before it.
            EXPECT_EQ(page_fetcher::save_fetched_body(body, path),
                      static_cast<std::int32_t>(c.second.size()));
            EXPECT_TRUE(read_file(path) == c.second);
        }
        // Once the fetches and the body are gone, no file is left, whichever way the body was
        // held.
        EXPECT_FALSE(std::filesystem::exists(spill));
    }
}

TEST_F(ConcurrentFetchTest, EachFetchsListenerHearsItsOwnFaults)
{
    HeardFaults run_listener;
    // The session's listener hears the fetch started with a null listener, each retried once after
    // 50 ms.
    page_fetcher::open_session({.timeouts = {}, .retries = {.retries = 1, .first_wait = 50ms}},
                               &run_listener);
    const std::string body = every_byte(2000);
    const std::string cut_text = "broke off after 100 of 2000 bytes";
    serve_body("/flaky", body);
    server.serve_fault("/flaky", cut_reply(body, 100), 1);
    serve_body("/unheard", body);
    server.serve_fault("/unheard", cut_reply(body, 100), 1);
    serve_body("/broken", body);
    // A thousand faults cut both attempts of /broken, so it never comes whole.
    server.serve_fault("/broken", cut_reply(body, 100), 1000);
    const std::string fine = serve_body("/fine", "fine");
    const std::string flaky = server.url("/flaky");
    const std::string unheard = server.url("/unheard");
    const std::string broken = server.url("/broken");

    HeardFaults flaky_listener;
    HeardFaults broken_listener;
    HeardFaults fine_listener;
    ConcurrentFetches fetches(3);
    const std::vector<Id> ids = {
        fetches.start(flaky, &flaky_listener), fetches.start(broken, &broken_listener),
        fetches.start(fine, &fine_listener),
        fetches.start(unheard, nullptr), // heard by the listener set when the fetches were made
    };
    run_until_done(fetches, ids);

    // The flaky fetch's second attempt came whole, so its listener heard only the failure and the
    // wait.
    EXPECT_EQ(flaky_listener.lines, (std::vector<std::string>{"failed " + flaky + ": " + cut_text,
                                                              "waiting " + flaky + ": 0.05 s"}));
    // That the fetch stayed incomplete is left to the one who takes it.
    EXPECT_EQ(broken_listener.lines,
              (std::vector<std::string>{"failed " + broken + ": " + cut_text,
                                        "waiting " + broken + ": 0.05 s",
                                        "failed " + broken + ": " + cut_text}));
    EXPECT_TRUE(fine_listener.lines.empty());
    // The fetch started without a listener is heard by the session's listener alone.
    EXPECT_EQ(run_listener.lines, (std::vector<std::string>{"failed " + unheard + ": " + cut_text,
                                                            "waiting " + unheard + ": 0.05 s"}));
    // Only the run's listener is kept responsive, and only while a fetch waits.
    EXPECT_GT(run_listener.ticks, 0);
    EXPECT_EQ(flaky_listener.ticks + broken_listener.ticks + fine_listener.ticks, 0);

    EXPECT_EQ(fetches.take(ids[0]).text(), body);
    const FetchedBody broken_body = fetches.take(ids[1]);
    // After its last failure, the broken fetch keeps the 100 bytes that the last attempt brought.
    EXPECT_EQ(broken_body.text(), body.substr(0, 100)); // what the last attempt brought
    EXPECT_EQ(broken_body.outcome.fault, cut_text);
    EXPECT_EQ(fetches.take(ids[2]).text(), "fine");
    EXPECT_EQ(fetches.take(ids[3]).text(), body);
}

TEST_F(ConcurrentFetchTest, CookiesAreSharedWithTheSession)
{
    Reply session_login;
    session_login.body = "welcome";
    session_login.headers = {{"Set-Cookie", "visitor=42; Path=/"}};
    server.serve("/login", session_login);
    Reply concurrent_login;
    concurrent_login.body = "welcome too";
    concurrent_login.headers = {{"Set-Cookie", "basket=7; Path=/"}};
    server.serve("/basket", concurrent_login);
    const std::string page = serve_body("/page", "page");

    // The session fetch sets the visitor cookie. The concurrent /page fetch must send it (request
    // 1). The concurrent /basket sets a second cookie, and the last session fetch sends both
    // (request 3).
    page_fetcher::fetch_text(server.url("/login"));
    ConcurrentFetches fetches(2);
    const Id first = fetches.start(page, nullptr);
    run_until_done(fetches, {first});
    const Id second = fetches.start(server.url("/basket"), nullptr);
    run_until_done(fetches, {second});
    page_fetcher::fetch_text(page);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[1].head.find("Cookie: visitor=42\r\n"), std::string::npos)
        << requests[1].head;
    EXPECT_NE(requests[3].head.find("basket=7"), std::string::npos) << requests[3].head;
    EXPECT_NE(requests[3].head.find("visitor=42"), std::string::npos) << requests[3].head;
    // The concurrent fetch sends the session's user agent and asks for no encoding.
    EXPECT_EQ(requests[1].user_agent, "ZI Redizevo");
    EXPECT_EQ(requests[1].head.find("Accept-Encoding"), std::string::npos) << requests[1].head;
}

TEST_F(ConcurrentFetchTest, WithoutASessionNothingIsFetched)
{
    const std::string page = serve_body("/page", "page");
    // Once the session is closed, start gives an id that is done at once, and no request is made.
    page_fetcher::close_session();
    ConcurrentFetches fetches(2);
    const Id id = fetches.start(page, nullptr);
    EXPECT_TRUE(fetches.done(id));
    fetches.run_for(10ms);
    const FetchedBody body = fetches.take(id);
    EXPECT_FALSE(body.responded);
    EXPECT_TRUE(body.pieces.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConcurrentFetchTest, FetchesGoOnAfterTheSessionCloses)
{
    const std::string page = serve_body("/page", "page");
    ConcurrentFetches fetches(2);
    // The object was made while the session was open; closing the session afterwards does not stop
    // a fetch started later.
    page_fetcher::close_session();
    const Id id = fetches.start(page, nullptr);
    run_until_done(fetches, {id});
    EXPECT_EQ(fetches.take(id).text(), "page");
}

TEST_F(ConcurrentFetchTest, FetchesDroppedUnderWayLeaveTheOthersWorking)
{
    const std::string page = serve_body("/page", "page");
    ConcurrentFetches fetches(2);
    for (const char* how : {"taken before done", "all cancelled"}) {
        SCOPED_TRACE(how);
        server.forget_requests();
        // The held answers wait up to 30 s, and the two connections carry only two requests, so
        // the third fetch stays queued.
        server.hold_answers(100, 30s);
        const Id held = fetches.start(server.url("/held"), nullptr);
        const Id queued_too = fetches.start(page, nullptr);
        const Id queued_behind = fetches.start(page, nullptr);
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (server.requests().size() < 2 && std::chrono::steady_clock::now() < give_up)
            fetches.run_for(20ms);
        ASSERT_EQ(server.requests().size(), 2u);

        if (std::string(how) == "taken before done") {
            // Taking a fetch that is not done gives a body that never responded and forgets the
            // id, so done is false afterwards.
            const FetchedBody dropped = fetches.take(held);
            EXPECT_FALSE(dropped.responded);
            EXPECT_FALSE(fetches.done(held));
            fetches.take(queued_too);
            fetches.take(queued_behind);
        } else {
            // cancel_all forgets every id, whether it was under way or queued.
            fetches.cancel_all();
            EXPECT_FALSE(fetches.done(held));
            EXPECT_FALSE(fetches.done(queued_too));
        }
        // Releasing the hold, then making a new fetch on the same object, shows that its
        // connections and queue still work after the drop.
        server.hold_answers(0, 0ms);
        const Id after = fetches.start(page, nullptr);
        run_until_done(fetches, {after});
        EXPECT_EQ(fetches.take(after).text(), "page");
    }
}
