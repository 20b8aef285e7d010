#pragma once

#include "fetch/request_pacer.h"
#include "fetch/retry_policy.h"
#include "text/byte_string.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace harvester {

// One process-wide Internet session, opened at a run's start and closed at its end. Without
// a session every fetch gives an empty text or 0 and touches no file. Network trouble is
// never a failure: a transient fault (see TransferFault) is tried again as the retry policy
// says, each attempt starting over, and after the last attempt a fetch gives what that attempt
// brought. File trouble in fetch_to_file is a Failure carrying its I/O code.
namespace page_fetcher {

inline constexpr const char* user_agent = "ZI Redizevo";

// The version of the libcurl the program runs with, as "7.88.1".
std::string library_version();
inline constexpr std::size_t piece_size = 1024;

// Connect time-out, how long a transfer may receive nothing before it counts as broken off, how
// long one attempt's whole transfer may take, and how long the transfers in hand may go on once
// a stop is asked for before they are cut. 0 is no limit.
struct Timeouts {
    std::chrono::milliseconds connect{60000};
    std::chrono::milliseconds receive_idle{60000};
    std::chrono::milliseconds whole_attempt{300000};
    std::chrono::milliseconds after_stop{5000};
};

// The most bytes one answer's body may bring; the rest is not fetched.
inline constexpr std::int64_t default_max_size = std::int64_t{64} << 20;

// How many connections a run may fetch the rows ahead over, 1 to 16; 1 fetches one request at
// a time on the session.
inline constexpr int most_connections = 16;

// What a session is opened with. The front ends build it from their options; the defaults are
// the program's own.
struct FetchSettings {
    Timeouts timeouts;
    RetryPolicy retries;
    int connections = 1;
    std::int64_t max_size = default_max_size;
    Politeness politeness{};
    std::string user_agent = page_fetcher::user_agent;
};

// The fault of a fetch that a stop cut: its transfer went on past Timeouts::after_stop after the
// stop was asked for, or it was to start after that.
inline constexpr const char* cut_by_stop_fault = "cut by a stop";

// What an answer said of its body for asking again later whether it changed: its ETag and its
// Last-Modified, as sent; empty where it gave none.
struct Validators {
    std::string etag;
    std::string last_modified;

    bool empty() const { return etag.empty() && last_modified.empty(); }
    bool operator==(const Validators&) const = default;
};

// Whether a fetch came whole: its final answer a 2xx (or an ftp transfer that ended well), its
// body neither broken off nor cut at max_size or by a stop, and no fault left after its last
// attempt. Else `fault` says what was wrong: "HTTP 404", "broke off after 3000 of 8000 bytes",
// "larger than 64 MiB, cut", "cut by a stop". What the fetch brought is the same either way.
struct FetchOutcome {
    std::string fault;
    long status = 0;       // of the final HTTP answer; 0 without one
    Validators validators; // of the final answer

    bool whole() const { return fault.empty(); }
    // A fetch asked for with validators found the body as it was: it came whole, empty.
    bool not_modified() const { return status == 304 && whole(); }
    bool cut_by_stop() const { return fault == cut_by_stop_fault; }
};

// Hears of the faults of the fetches, and is called at least every wait_tick while a fetch
// waits before its next attempt, so that a window stays responsive.
class FetchListener {
public:
    virtual ~FetchListener() = default;
    virtual void attempt_failed(const ByteString& address, const std::string& what) = 0;
    virtual void waiting(const ByteString& address, std::chrono::milliseconds wait) = 0;
    // The fetch did not come whole (see FetchOutcome): it gives what it brought. A fetch made
    // over several connections leaves this to the one who takes its body.
    virtual void stayed_incomplete(const ByteString& address, const std::string& what) = 0;
    virtual void wait_tick() = 0;
    // The session holds back, or stops holding back, because of the site's answers: `line` says
    // so, for the log.
    virtual void site_paced(const std::string& line) { (void)line; }
    // Called about every wait_tick while a transfer on the session's own connection has gone on
    // for longer than slow_transfer, so that a window stays responsive and sees its stop button
    // during a slow answer; one that answers at once is not interrupted. Concurrent fetches are
    // driven in steps by their caller, who handles its input between them.
    virtual void transfer_tick() {}
    // Once a stop is asked for, no fetch starts another attempt or waits for one, and the
    // transfers in hand are cut when they go on past Timeouts::after_stop.
    virtual bool stop_requested() { return false; }
};
inline constexpr std::chrono::milliseconds wait_tick{50};
inline constexpr std::chrono::milliseconds slow_transfer{1000};

// "64 MiB", "1.5 KiB", "700 bytes": a size as the log shows it.
std::string size_text(std::int64_t bytes);

// Opens the session with `settings`; `listener` (null for none) hears of its fetches' faults
// and must outlive the session.
void open_session(const FetchSettings& settings = {}, FetchListener* listener = nullptr);
void close_session();
bool session_open();

// Whether an address may not be requested (robots.txt forbids it); set for the open session,
// which then ends each fetch of such an address at once, not whole with the fault `why`, and
// sends no request. A new session refuses nothing.
using AddressRule = std::function<bool(const ByteString& address)>;
void refuse_addresses(AddressRule refused, std::string why);
// A floor under the open session's wait between requests (robots.txt's Crawl-delay).
void set_wait_floor(std::chrono::milliseconds floor);
// What the open session waits on now, for a progress line: "backed off", "rate-limited",
// "--wait", or empty when it waits on nothing.
std::string site_waiting_text();

// The session of a run: open() opens it as open_session does, close() closes it early, and
// the guard's end closes it if the guard opened it and it was not closed since.
class SessionGuard {
public:
    SessionGuard() = default;
    ~SessionGuard();
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

    void open(const FetchSettings& settings = {}, FetchListener* listener = nullptr);
    void close();

private:
    bool opened_ = false;
};

// While one lives, the sessions opened keep their connections for the sessions after them, so
// that the categories of a batch reuse the connections the first one opened: at most one more
// than the runs' connections for the whole batch. Each session still starts without cookies.
// Its end closes the connections once no session uses them. Not nested.
class KeptConnections {
public:
    KeptConnections();
    ~KeptConnections();
    KeptConnections(const KeptConnections&) = delete;
    KeptConnections& operator=(const KeptConnections&) = delete;
};

// What fetch_to_file or save_fetched_body wrote, taken from the bytes as they went to the file:
// its size and SHA-256 as 64 lower-case hex digits.
struct WrittenFile {
    std::int64_t size = 0;
    std::string sha256;
};

ByteString fetch_text(const ByteString& address);
std::int32_t fetch_to_file(const ByteString& address, const ByteString& path);
// The same fetches, telling whether they came whole.
ByteString fetch_text(const ByteString& address, FetchOutcome& outcome);
std::int32_t fetch_to_file(const ByteString& address, const ByteString& path,
                           FetchOutcome& outcome);
// The same fetches asked for conditionally: with `ask`'s ETag as If-None-Match and its
// Last-Modified as If-Modified-Since, so that a body left as it was comes as a 304, which is then
// no fault (FetchOutcome::not_modified). Empty validators send no header of their own.
// With `written`, fetch_to_file gives there the size and digest of the file it wrote, none where
// it made none.
ByteString fetch_text(const ByteString& address, FetchOutcome& outcome, const Validators& ask);
std::int32_t fetch_to_file(const ByteString& address, const ByteString& path, FetchOutcome& outcome,
                           const Validators& ask, std::optional<WrittenFile>* written = nullptr);
// The same fetch, heard by `listener` instead of the session's listener.
ByteString fetch_text(const ByteString& address, FetchOutcome& outcome, FetchListener& listener);

} // namespace page_fetcher
} // namespace harvester
