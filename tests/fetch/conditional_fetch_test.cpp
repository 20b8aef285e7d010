// Fetches asked for conditionally: an answer's ETag and Last-Modified are kept with its outcome,
// a fetch given them asks with If-None-Match and If-Modified-Since, a 304 to such a fetch is an
// answer that came whole and empty, and a fetch that asks nothing sends no such header.
#include "fetch_fixture.h"

#include "fetch/concurrent_fetches.h"

#include <algorithm>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
using page_fetcher::ConcurrentFetches;
using page_fetcher::FetchOutcome;
using page_fetcher::Validators;

namespace {

constexpr const char* etag = "\"v1-4711\"";
constexpr const char* modified = "Tue, 15 Dec 2026 08:00:00 GMT";

struct ValidatorCase {
    const char* name;
    Validators given;      // what the answer sends
    const char* asked_by;  // the request header line a conditional fetch sends first
    const char* not_asked; // a header it must not send
};

// Each row feeds one pass of the first test. In the "both" row, not_asked names text that never
// appears in a request head, so that check always passes; the extra check at the end of the loop
// covers If-Modified-Since for that row instead.
const std::vector<ValidatorCase> validator_cases = {
    {"etag only", {etag, ""}, "If-None-Match: \"v1-4711\"\r\n", "If-Modified-Since"},
    {"last-modified only",
     {"", modified},
     "If-Modified-Since: Tue, 15 Dec 2026 08:00:00 GMT\r\n",
     "If-None-Match"},
    {"both", {etag, modified}, "If-None-Match: \"v1-4711\"\r\n", "no such header"},
};

// A header is added only for a non-empty half, so an empty etag or last_modified leaves that
// header out of the answer entirely. The first test relies on this when it expects the fetched
// validators to equal the row's validators, empty half included.
Reply page_with(const Validators& validators, const std::string& body)
{
    Reply reply;
    reply.body = body;
    if (!validators.etag.empty())
        reply.headers.emplace_back("ETag", validators.etag);
    if (!validators.last_modified.empty())
        reply.headers.emplace_back("Last-Modified", validators.last_modified);
    return reply;
}

// Only the status is set; no body, ETag or Last-Modified is given to this reply.
Reply not_modified()
{
    Reply reply;
    reply.status = 304;
    return reply;
}

// This is a plain substring search over the raw request head, so passing only a header name
// matches that header whatever its value.
bool head_has(const SeenRequest& request, const std::string& text)
{
    return request.head.find(text) != std::string::npos;
}

class ConditionalFetchTest : public FetchTest {};

TEST_F(ConditionalFetchTest, AnAnswersValidatorsComeBackAndAskAgainFor304)
{
    for (const ValidatorCase& row : validator_cases) {
        SCOPED_TRACE(row.name);
        // The first letter of the row name keeps each row's target apart: "etag only",
        // "last-modified only" and "both" give /p-e.htm, /p-l.htm and /p-b.htm.
        const std::string target = std::string("/p-") + row.name[0] + ".htm";
        const std::string address = server.url(target);
        server.serve(target, page_with(row.given, "the page"));
        // The server's match is on any text of the request head.
        server.serve_with_cookie(target, row.asked_by, not_modified());
        // Clearing the log here means that only this row's two fetches are counted, so the size
        // check below holds on every pass.
        server.forget_requests();

        FetchOutcome first;
        EXPECT_EQ(page_fetcher::fetch_text(address, first), "the page");
        EXPECT_TRUE(first.whole());
        EXPECT_FALSE(first.not_modified());
        EXPECT_EQ(first.validators, row.given);

        FetchOutcome again;
        // Handing back the first answer's validators makes this fetch conditional. The 304 it gets
        // yields empty text, yet the outcome still counts as whole.
        EXPECT_EQ(page_fetcher::fetch_text(address, again, first.validators), "");
        EXPECT_TRUE(again.whole()) << again.fault;
        EXPECT_TRUE(again.not_modified());

        const std::vector<SeenRequest> seen = server.requests();
        ASSERT_EQ(seen.size(), 2u);
        // The first fetch was given no validators, so neither conditional header may appear in its
        // request.
        EXPECT_FALSE(head_has(seen[0], "If-None-Match"));
        EXPECT_FALSE(head_has(seen[0], "If-Modified-Since"));
        EXPECT_TRUE(head_has(seen[1], row.asked_by));
        EXPECT_FALSE(head_has(seen[1], row.not_asked));
        if (!row.given.etag.empty() && !row.given.last_modified.empty()) {
            EXPECT_TRUE(head_has(seen[1], std::string("If-Modified-Since: ") + modified));
        }
    }
}

TEST_F(ConditionalFetchTest, AChangedBodyComesWholeWithItsNewValidators)
{
    // The page is served again at the same target below, and the expected body relies on that
    // later reply being the one answered.
    const std::string address = serve_body("/p.htm", "");
    server.serve("/p.htm", page_with({"\"v2\"", ""}, "the new page"));
    FetchOutcome outcome;
    // The asked ETag "v1" matches no 304 route, so the full page comes back. The outcome then
    // carries the answer's validators rather than the asked ones; the empty last_modified shows
    // that nothing was copied over from the request.
    EXPECT_EQ(page_fetcher::fetch_text(address, outcome, {"\"v1\"", modified}), "the new page");
    EXPECT_TRUE(outcome.whole());
    EXPECT_FALSE(outcome.not_modified());
    EXPECT_EQ(outcome.validators, (Validators{"\"v2\"", ""}));
}

// The handle goes on to other fetches: the headers of one conditional fetch go with it.
TEST_F(ConditionalFetchTest, AFetchThatAsksNothingSendsNoConditionalHeader)
{
    const std::string address = serve_body("/p.htm", "page");
    FetchOutcome outcome;
    // No 304 route is served here, so this conditional fetch just gets the page while still
    // sending its headers.
    page_fetcher::fetch_text(address, outcome, {etag, modified});
    // Leaving out the validators argument must ask nothing, exactly as the explicitly empty
    // Validators on the next line must.
    page_fetcher::fetch_text(address, outcome);
    page_fetcher::fetch_text(address, outcome, Validators{});
    const std::vector<SeenRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(head_has(seen[0], "If-None-Match"));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(head_has(seen[i], "If-None-Match"));
        EXPECT_FALSE(head_has(seen[i], "If-Modified-Since"));
    }
}

// A 304 that no validator asked for stays what it was: an answer that did not bring the body.
TEST_F(ConditionalFetchTest, A304ToAFetchThatAskedNothingIsAFault)
{
    server.serve("/p.htm", not_modified());
    FetchOutcome outcome;
    page_fetcher::fetch_text(server.url("/p.htm"), outcome);
    // A 304 to an unconditional fetch is reported as an ordinary HTTP fault, and not_modified
    // stays false.
    EXPECT_EQ(outcome.fault, "HTTP 304");
    EXPECT_FALSE(outcome.not_modified());
}

TEST_F(ConditionalFetchTest, APictureAskedForConditionallyGets304)
{
    server.serve("/p.jpg", page_with({etag, ""}, every_byte(5000)));
    server.serve_with_cookie("/p.jpg", std::string("If-None-Match: ") + etag, not_modified());
    FetchOutcome outcome;
    const std::string path = file_path("p.jpg");
    // fetch_to_file returns the byte count it wrote, here the full 5000.
    EXPECT_EQ(page_fetcher::fetch_to_file(server.url("/p.jpg"), path, outcome), 5000);
    EXPECT_EQ(outcome.validators.etag, etag);
    // The same outcome is reused, and its own validators are passed back in. The 304 then writes
    // nothing, so 0 bytes is the expected count.
    EXPECT_EQ(page_fetcher::fetch_to_file(server.url("/p.jpg"), path, outcome, outcome.validators),
              0);
    EXPECT_TRUE(outcome.not_modified()) << outcome.fault;
}

TEST_F(ConditionalFetchTest, FetchesAheadAskConditionallyOverEveryConnection)
{
    // The same 16 fetches run over one connection and then over eight, so validators must travel
    // with each fetch whichever connection carries it.
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(connections);
        std::vector<std::string> addresses;
        for (int i = 0; i < 16; ++i) {
            const std::string target = "/c" + std::to_string(i) + ".htm";
            const Validators given{"\"c" + std::to_string(i) + "\"", modified};
            server.serve(target, page_with(given, "page " + std::to_string(i)));
            server.serve_with_cookie(target, "If-None-Match: " + given.etag, not_modified());
            addresses.push_back(server.url(target));
        }
        ConcurrentFetches fetches(connections);
        std::vector<ConcurrentFetches::Id> ids;
        // Even indices ask with their own page's ETag and get a 304. Odd indices ask nothing and
        // get the full page.
        for (int i = 0; i < 16; ++i)
            ids.push_back(fetches.start(addresses[static_cast<std::size_t>(i)], nullptr, {},
                                        i % 2 == 0
                                            ? Validators{"\"c" + std::to_string(i) + "\"", modified}
                                            : Validators{}));
        // The fetches are driven in 100 ms slices until all are done or 60 s pass. After the
        // deadline, the checks below run on whatever state the fetches are in.
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < give_up
               && !std::all_of(ids.begin(), ids.end(),
                               [&](ConcurrentFetches::Id id) { return fetches.done(id); }))
            fetches.run_for(100ms);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(i);
            const page_fetcher::FetchedBody body = fetches.take(ids[i]);
            EXPECT_TRUE(body.outcome.whole()) << body.outcome.fault;
            EXPECT_EQ(body.outcome.not_modified(), i % 2 == 0);
            // For example, i = 2 expects "" from its 304, and i = 3 expects "page 3".
            EXPECT_EQ(body.text(), i % 2 == 0 ? "" : "page " + std::to_string(i));
            if (i % 2 == 1) {
                // Only the odd, unconditional fetches received an answer carrying an ETag, so only
                // they are checked for the validators brought back.
                EXPECT_EQ(body.outcome.validators.etag, "\"c" + std::to_string(i) + "\"");
            }
        }
    }
}

} // namespace
