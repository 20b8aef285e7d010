// Whether a fetch came whole, and what was wrong when not; the bounds of one answer: its size,
// the time of one attempt, no limit at 0; and a stop request, after which no attempt follows
// and a transfer that goes on past its grace is cut.
#include "fetch_fixture.h"

#include <functional>
#include <limits>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;

namespace {

// The size limit of several tests: 102400 bytes, which fault texts report as "100 KiB".
constexpr std::int64_t small_limit = 100 * 1024;

// A page sent in 1000-byte chunks with repeat at its maximum, so only the size limit or a cut ends
// a fetch of it.
Reply endless_chunked_page()
{
    Reply reply;
    reply.body = std::string(1000, 'p');
    reply.chunk_size = 1000;
    reply.repeat = std::numeric_limits<std::uint64_t>::max();
    return reply;
}

// Content-Length: 5 GiB, of which the server sends what is read.
Reply five_gib_picture()
{
    Reply reply;
    reply.body = every_byte(64 * 1024);
    // 65536 bytes repeated 5 * 16 * 1024 = 81920 times is 5368709120 bytes, the figure in the
    // fault text. Only the bytes read before the limit are ever sent.
    reply.repeat = 5 * 16 * 1024;
    return reply;
}

// What a listener heard of the fetches it was given for.
class Heard : public page_fetcher::FetchListener {
public:
    // Logs each failed attempt. With stop_on_failure, it raises the stop as soon as the first
    // attempt has failed, before any wait begins.
    void attempt_failed(const ByteString&, const std::string& what) override
    {
        lines.push_back("failed: " + what);
        if (stop_on_failure)
            stop = true;
    }
    void waiting(const ByteString&, std::chrono::milliseconds) override
    {
        lines.push_back("waiting");
    }
    // Heard once for each fetch that did not come whole; the tests count these lines.
    void stayed_incomplete(const ByteString&, const std::string& what) override
    {
        lines.push_back("incomplete: " + what);
    }
    // Called while a wait between attempts goes on, so stop_on_wait raises the stop during that
    // wait.
    void wait_tick() override
    {
        if (stop_on_wait)
            stop = true;
    }
    // Counts the ticks of a running transfer. With stop_on_transfer_tick, the first tick raises
    // the stop, and that starts the grace set by after_stop.
    void transfer_tick() override
    {
        ++transfer_ticks;
        if (stop_on_transfer_tick)
            stop = true;
    }
    // Nothing here lowers stop once it is raised, so every later fetch with this listener sees the
    // stop too.
    bool stop_requested() override { return stop; }

    std::vector<std::string> lines;
    bool stop = false;
    bool stop_on_failure = false;
    bool stop_on_wait = false;
    bool stop_on_transfer_tick = false;
    int transfer_ticks = 0;
};

// `bytes` bytes, one each 50 ms.
Reply trickle_of(std::size_t bytes)
{
    Reply reply;
    reply.body = std::string(bytes, 't');
    // One byte every 50 ms is 20 bytes a second: 1200 bytes take about a minute and 30 bytes about
    // 1.5 s.
    reply.drip = 1;
    reply.pace = 50ms;
    return reply;
}

} // namespace

// Each row is fetched as text and to a file, each with its own FetchOutcome. An error status
// counts as a fault even though its body comes back whole, and the listener hears "incomplete"
// once per faulty fetch, so twice per faulty row.
TEST_F(FetchTest, EachFetchSaysWhetherItCameWholeAndWhatWasWrong)
{
    Heard heard;
    settings.max_size = small_limit;
    page_fetcher::open_session(settings, &heard);
    auto serve = [this](const std::string& path, Reply reply) {
        server.serve(path, std::move(reply));
        return server.url(path);
    };
    Reply missing;
    missing.status = 404;
    missing.body = "<html>No such page</html>";
    Reply failing;
    failing.status = 500;
    failing.body = "<html>Internal error</html>";
    Reply cut;
    cut.body = every_byte(8000);
    cut.close_after = 3000;
    Reply silent;
    silent.no_answer = true;
    Reply exact_chunked;
    exact_chunked.body = every_byte(small_limit);
    exact_chunked.chunk_size = 1000;
    // /loop redirects to itself, so its fetch ends on the redirect limit with nothing kept.
    server.redirect("/loop", "/loop");
    // A redirect to a file address, which the fetcher does not follow; the row expects a fault
    // naming "file" and no bytes.
    server.redirect("/to-file", "file:///etc/hostname");

    struct Case {
        const char* row;
        std::string address;
        std::string fault; // a part of it
        std::size_t size;  // of the body fetched
    };
    const std::vector<Case> cases = {
        {"a page", serve_body("/page", "page"), "", 4},
        {"an empty page", serve_body("/empty", ""), "", 0},
        {"an error page", serve("/missing", missing), "HTTP 404", missing.body.size()},
        {"a server error after the last attempt", serve("/failing", failing), "HTTP 500",
         failing.body.size()},
        {"a body that broke off", serve("/cut", cut), "broke off after 3000 of 8000 bytes", 3000},
        {"an endless chunked page", serve("/endless", endless_chunked_page()),
         "larger than 100 KiB, cut", small_limit},
        {"a body of exactly the size limit", serve_body("/exact", every_byte(small_limit)), "",
         small_limit},
        {"a chunked body of exactly the size limit", serve("/exact-chunked", exact_chunked), "",
         small_limit},
        {"a body one byte past the size limit",
         serve_body("/one-past", every_byte(small_limit + 1)), "larger than 100 KiB, cut",
         small_limit},
        {"a picture announced as 5 GiB", serve("/huge.jpg", five_gib_picture()),
         "announced 5368709120 bytes, larger than 100 KiB, cut", small_limit},
        {"a closed connection", serve("/silent", silent), "connection closed without an answer", 0},
        {"too many redirects", server.url("/loop"), "redirect", 0},
        {"a redirect to a scheme that is not fetched", server.url("/to-file"), "file", 0},
        {"a scheme that is not fetched", "file:///etc/hostname", "not fetched", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Cleared so that the count below covers only this row's two fetches.
        heard.lines.clear();
        page_fetcher::FetchOutcome text_outcome;
        EXPECT_EQ(page_fetcher::fetch_text(c.address, text_outcome).size(), c.size);
        page_fetcher::FetchOutcome file_outcome;
        const std::string path = file_path("picture.jpg");
        EXPECT_EQ(page_fetcher::fetch_to_file(c.address, path, file_outcome),
                  static_cast<std::int32_t>(c.size));
        std::filesystem::remove(path);

        EXPECT_EQ(text_outcome.whole(), c.fault.empty());
        // Finding an empty fault gives position 0, so rows expected whole always pass here;
        // whole() on the line above is what checks them.
        EXPECT_NE(text_outcome.fault.find(c.fault), std::string::npos) << text_outcome.fault;
        EXPECT_EQ(file_outcome.fault, text_outcome.fault);
        // The listener hears once per fetch that it did not come whole.
        const std::size_t told =
            std::count_if(heard.lines.begin(), heard.lines.end(),
                          [](const std::string& line) { return line.starts_with("incomplete: "); });
        EXPECT_EQ(told, c.fault.empty() ? 0u : 2u);
    }
}

// Once the limit is reached, the fetch keeps the first 102400 bytes and is not tried again, even
// with two retries allowed. The server therefore sees one request per path.
TEST_F(FetchTest, AnAnswerPastTheSizeLimitIsCutThereAndNotTriedAgain)
{
    settings.max_size = small_limit;
    settings.retries = {.retries = 2, .first_wait = 0ms};
    page_fetcher::open_session(settings);
    server.serve("/endless", endless_chunked_page());
    server.serve("/huge.jpg", five_gib_picture());

    for (const char* path : {"/endless", "/huge.jpg"}) {
        SCOPED_TRACE(path);
        server.forget_requests();
        page_fetcher::FetchOutcome outcome;
        const std::string file = file_path("cut.jpg");
        EXPECT_EQ(page_fetcher::fetch_to_file(server.url(path), file, outcome), small_limit);
        EXPECT_EQ(std::filesystem::file_size(file), static_cast<std::uintmax_t>(small_limit));
        EXPECT_FALSE(outcome.whole());
        EXPECT_EQ(server.targets().size(), 1u);
    }
    // The bytes kept are the answer's first ones.
    const std::string kept = page_fetcher::fetch_text(server.url("/huge.jpg"));
    const std::string body = five_gib_picture().body;
    // The picture body is 65536 bytes, so the 102400 kept bytes are one whole copy and the first
    // 36864 bytes of the next.
    EXPECT_TRUE(kept == (body + body).substr(0, small_limit));
}

// One byte every 20 ms meets a whole-attempt limit of 300 ms, so the attempt is cut partway. Its
// fault names the limit in seconds, and as a transient fault it gets its one retry, which makes
// two requests.
TEST_F(FetchTest, AnAttemptThatTakesLongerThanItsLimitIsATransientFault)
{
    Reply trickle;
    trickle.body = "x";
    trickle.repeat = 1000;
    trickle.pace = 20ms; // 20 s for the whole body, a byte at a time
    server.serve("/trickle", trickle);
    settings.timeouts.whole_attempt = 300ms;
    settings.retries = {.retries = 1, .first_wait = 0ms};
    page_fetcher::open_session(settings);

    page_fetcher::FetchOutcome outcome;
    const std::string text = page_fetcher::fetch_text(server.url("/trickle"), outcome);
    EXPECT_LT(text.size(), 1000u);
    EXPECT_TRUE(outcome.fault.starts_with("took longer than 0.3 s")) << outcome.fault;
    EXPECT_EQ(server.targets().size(), 2u); // tried again
}

// With all three time-outs at 0, the 1500 ms stall must still end in the whole body and not in a
// time-out.
TEST_F(FetchTest, TimeOutsOfZeroAreNoLimit)
{
    settings.timeouts = {.connect = 0ms, .receive_idle = 0ms, .whole_attempt = 0ms};
    page_fetcher::open_session(settings);
    Reply slow;
    slow.body = every_byte(3000);
    slow.stall = 1500ms; // longer than libcurl looks in on a transfer
    server.serve("/slow", slow);

    page_fetcher::FetchOutcome outcome;
    EXPECT_EQ(page_fetcher::fetch_text(server.url("/slow"), outcome), slow.body);
    EXPECT_TRUE(outcome.whole()) << outcome.fault;
}

// The server answers 503 up to 1000 times, and there are five retries with a first wait of 600 s.
// In both rows the stop ends the fetch after the first attempt, so the server sees one request.
// The 503 body is kept, and the test ends without waiting out the 600 s.
TEST_F(FetchTest, AfterAStopRequestNoAttemptStartsAndNoWaitIsWaitedOut)
{
    Reply busy;
    busy.status = 503;
    busy.body = "try later";
    struct Case {
        const char* row;
        bool stop_on_failure;
        bool stop_on_wait;
    };
    const std::vector<Case> cases = {
        {"asked for before the wait", true, false},
        {"asked for during the wait", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Heard heard;
        heard.stop_on_failure = c.stop_on_failure;
        heard.stop_on_wait = c.stop_on_wait;
        // Each row opens a fresh session holding its own listener, so the stop raised in one row
        // does not carry into the next.
        page_fetcher::open_session({.timeouts = {}, .retries = {.retries = 5, .first_wait = 600s}},
                                   &heard);
        server.forget_requests();
        server.serve_fault("/busy", busy, 1000);

        page_fetcher::FetchOutcome outcome;
        EXPECT_EQ(page_fetcher::fetch_text(server.url("/busy"), outcome), "try later");
        EXPECT_EQ(outcome.fault, "HTTP 503");
        EXPECT_EQ(server.targets().size(), 1u);
        EXPECT_EQ(heard.lines.back(), "incomplete: HTTP 503");
    }
}

// The stop is raised at the first transfer tick, and after_stop is the grace that follows. The
// minute-long answer outlasts 300 ms and is cut. The 30-byte answer ends within 5 s, and a grace
// of 0 sets no limit after a stop, so that answer also completes.
TEST_F(FetchTest, AStopCutsATransferThatGoesOnPastItsGraceAndNoFetchStartsAfterIt)
{
    server.serve("/minute", trickle_of(1200));
    server.serve("/seconds", trickle_of(30));
    struct Case {
        const char* row;
        const char* path;
        std::chrono::milliseconds after_stop;
        std::string fault;
    };
    // The stop is asked for at the first tick of the slow transfer, a second into it.
    const std::vector<Case> cases = {
        {"an answer of a minute", "/minute", 300ms, "cut by a stop"},
        {"an answer that ends within the grace", "/seconds", 5s, ""},
        {"an answer that outlasts a short grace, with no limit after a stop", "/seconds", 0ms, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        settings.retries = {.retries = 2, .first_wait = 0ms};
        settings.timeouts.after_stop = c.after_stop;
        server.forget_requests();
        // Both kinds of fetch run for each row, one request each, which gives the two targets
        // checked after this loop.
        for (const bool to_file : {false, true}) {
            SCOPED_TRACE(to_file ? "to a file" : "as text");
            Heard heard;
            heard.stop_on_transfer_tick = true;
            page_fetcher::open_session(settings, &heard);
            page_fetcher::FetchOutcome outcome;
            const std::size_t size =
                to_file ? static_cast<std::size_t>(
                    page_fetcher::fetch_to_file(server.url(c.path), file_path("picture.jpg"),
                                                outcome))
                        : page_fetcher::fetch_text(server.url(c.path), outcome).size();
            EXPECT_EQ(outcome.fault, c.fault);
            EXPECT_GT(heard.transfer_ticks, 0);
            if (c.fault.empty()) {
                EXPECT_EQ(size, c.path == std::string("/minute") ? 1200u : 30u);
                continue;
            }
            // What came before the cut; not tried again.
            EXPECT_GT(size, 0u);
            EXPECT_LT(size, 1200u);
            EXPECT_EQ(heard.lines.back(), "incomplete: cut by a stop");
            // Past the grace a fetch is not made at all.
            page_fetcher::FetchOutcome after;
            // The stop stays raised and its grace has passed, so a new fetch gives an empty text
            // and the same fault without sending a request.
            EXPECT_EQ(page_fetcher::fetch_text(serve_body("/page", "page"), after), "");
            EXPECT_EQ(after.fault, "cut by a stop");
        }
        // Two targets per row: one for each kind of fetch, with no retry of a cut fetch and no
        // request from the fetch made after it.
        EXPECT_EQ(server.targets(), std::vector<std::string>(2, c.path));
    }

    // An answer that comes at once is not interrupted, and a stop's grace is no matter to it.
    Heard heard;
    // The stop is raised before the fetch starts, yet a page that arrives at once finishes whole
    // without a single transfer tick.
    heard.stop = true;
    settings.timeouts.after_stop = 300ms;
    page_fetcher::open_session(settings, &heard);
    page_fetcher::FetchOutcome outcome;
    EXPECT_EQ(page_fetcher::fetch_text(serve_body("/page", "page"), outcome), "page");
    EXPECT_TRUE(outcome.whole()) << outcome.fault;
    EXPECT_EQ(heard.transfer_ticks, 0);
}

TEST_F(FetchTest, AConnectionClosedWithoutAnAnswerIsTriedAgain)
{
    settings.retries = {.retries = 1, .first_wait = 0ms};
    page_fetcher::open_session(settings);
    Reply silent;
    silent.no_answer = true;
    const std::string address = serve_body("/page", "page");
    // The first answer at /page is a connection closed without a reply; after that, the served
    // body answers.
    server.serve_fault("/page", silent, 1);

    page_fetcher::FetchOutcome outcome;
    // The single retry gets the body whole, so the outcome shows no fault and the server saw two
    // requests.
    EXPECT_EQ(page_fetcher::fetch_text(address, outcome), "page");
    EXPECT_TRUE(outcome.whole()) << outcome.fault;
    EXPECT_EQ(server.targets().size(), 2u);
}
