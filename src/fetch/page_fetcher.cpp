#include "fetch/page_fetcher.h"

#include "fetch/concurrent_fetches.h"

#include "fetch/curl_transfer.h"
#include "fetch/output_file.h"
#include "fetch/session_access.h"
#include "fetch/spill_file.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace harvester::page_fetcher {
namespace {

// The process-wide session: one libcurl handle, so that connections stay open between fetches,
// and the cookie store and the moment a stop was seen, which it shares with the handles of
// concurrent fetches.
struct Session {
    CookieShare cookies;
    CurlEasy handle;
    FetchSettings settings;
    FetchListener* listener = nullptr;
    std::shared_ptr<StopGrace> stop_grace;
    RequestPacer pacer;
    AddressRule refused;
    std::string refusal;
};
Session session;
// The cookie store that keeps its connections, while a KeptConnections lives.
CookieShare kept_store;

class TextSink : public BodySink {
public:
    explicit TextSink(ByteString& text) : text_(text) {}
    void restart() { text_.clear(); }
    void begin_body() override {}
    void take_piece(const char* bytes, std::size_t count) override { text_.append(bytes, count); }

private:
    ByteString& text_;
};

// The file appears only once a response has come, so that an address that cannot be opened
// leaves no file behind.
class FileSink : public BodySink {
public:
    explicit FileSink(OutputFile& file) : file_(file) {}
    // A new attempt writes the file from its first byte.
    void restart()
    {
        if (file_.created())
            file_.truncate();
        total_ = 0;
    }
    void begin_body() override
    {
        if (!file_.created())
            file_.create();
    }
    void take_piece(const char* bytes, std::size_t count) override
    {
        file_.write_piece(bytes, count);
        total_ += static_cast<std::int64_t>(count);
    }
    std::int32_t total() const
    {
        return static_cast<std::int32_t>(
            std::min<std::int64_t>(total_, std::numeric_limits<std::int32_t>::max()));
    }

private:
    OutputFile& file_;
    std::int64_t total_ = 0;
};

bool stop_requested(FetchListener* listener)
{
    return listener != nullptr && listener->stop_requested();
}

// Waits `time` in steps of wait_tick, calling the listener at each; false when a stop request
// ended the wait.
bool wait(std::chrono::milliseconds time)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + time;
    for (;;) {
        if (session.listener != nullptr)
            session.listener->wait_tick();
        if (stop_requested(session.listener))
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, wait_tick));
    }
}

// Waits until the session's pace lets the next request start, calling the listener at each
// wait_tick; false when a stop request ended the wait. A request that may start at once does
// not wait.
bool wait_for_turn()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point turn = session.pacer.next_start();
    const Clock::time_point now = Clock::now();
    return turn <= now || wait(std::chrono::ceil<std::chrono::milliseconds>(turn - now));
}

// The fetch ends with `outcome`; one that did not come whole is told to the listener.
FetchOutcome fetch_ends(const ByteString& address, const FetchOutcome& outcome)
{
    if (!outcome.whole() && session.listener != nullptr)
        session.listener->stayed_incomplete(address, outcome.fault);
    return outcome;
}

// Runs the transfer into `sink` until it ends without a transient fault, the attempts are used
// up or a stop is asked for; a fetch that did not come whole is told to the listener. Each
// attempt waits for its turn in the session's pace; a stop ends that wait, and then the fetch
// with what the attempt before brought, or, before the first, the first attempt goes as it
// would without a pace, under the stop's grace.
template <class Sink>
FetchOutcome fetch_with_retries(const ByteString& address, Sink& sink,
                                const Validators* ask = nullptr)
{
    if (session.refused && session.refused(address))
        return fetch_ends(address, {session.refusal, 0, {}});
    FetchOutcome outcome;
    for (int retry = 0;; ++retry) {
        if (!wait_for_turn() && retry > 0)
            return fetch_ends(address, outcome);
        if (retry > 0)
            sink.restart();
        const auto started = std::chrono::steady_clock::now();
        session.pacer.request_started(started);
        // The caller waits for the transfer's end: the listener hears while it is slow.
        const TransferFault fault =
            run_transfer(session.handle.get(), address, session.settings.timeouts,
                         session.settings.max_size, sink,
                         {session.listener, session.stop_grace.get(), true, &session.pacer}, ask);
        pace_after_attempt(session.pacer, fault, retry, session.settings.retries, 1, started,
                           session.listener);
        const std::optional<std::chrono::milliseconds> pause =
            fault.transient ? after_failed_attempt(address, fault, retry, session.settings.retries,
                                                   session.listener)
                            : std::nullopt;
        outcome = {fault.what, fault.status, fault.validators};
        if (!pause || !wait(*pause))
            return fetch_ends(address, outcome);
    }
}

} // namespace

std::optional<std::chrono::milliseconds> after_failed_attempt(const ByteString& address,
                                                              const TransferFault& fault,
                                                              int retries_done,
                                                              const RetryPolicy& retries,
                                                              FetchListener* listener)
{
    if (listener != nullptr)
        listener->attempt_failed(address, fault.what);
    if (retries_done >= retries.retries || stop_requested(listener))
        return std::nullopt;
    const std::chrono::milliseconds pause =
        wait_before_retry(retries, retries_done + 1, fault.retry_after);
    if (listener != nullptr)
        listener->waiting(address, pause);
    return pause;
}

void pace_after_attempt(RequestPacer& pacer, const TransferFault& fault, int retries_done,
                        const RetryPolicy& retries, int connections,
                        std::chrono::steady_clock::time_point started, FetchListener* listener)
{
    std::optional<std::string> line;
    if (fault.what.empty())
        line = pacer.answered_whole(connections, started);
    else if (holds_every_connection(fault.status)
             && (pacer.gentle() || (fault.transient && retries_done < retries.retries)))
        line = pacer.hold_back(wait_before_retry(retries, retries_done + 1, fault.retry_after),
                               fault.status, connections, std::chrono::steady_clock::now());
    if (line && listener != nullptr)
        listener->site_paced(*line);
}

std::optional<OpenSession> open_session_settings()
{
    if (!session.handle)
        return std::nullopt;
    return OpenSession{session.settings,
                       session.cookies,
                       session.listener,
                       session.stop_grace,
                       kept_store && session.cookies == kept_store,
                       &session.pacer,
                       &session.refused,
                       &session.refusal};
}

void refuse_addresses(AddressRule refused, std::string why)
{
    session.refused = std::move(refused);
    session.refusal = std::move(why);
}

void set_wait_floor(std::chrono::milliseconds floor)
{
    session.pacer.set_wait_floor(floor);
}

std::string site_waiting_text()
{
    return session.handle ? session.pacer.waiting_text(std::chrono::steady_clock::now())
                          : std::string();
}

std::string size_text(std::int64_t bytes)
{
    static constexpr const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    std::int64_t whole = bytes;
    while (unit + 1 < std::size(units) && whole >= 1024 && whole % 1024 == 0) {
        whole /= 1024;
        ++unit;
    }
    return std::to_string(whole) + " " + units[unit];
}

void open_session(const FetchSettings& settings, FetchListener* listener)
{
    close_session();
    session.settings = settings;
    session.settings.connections = std::clamp(settings.connections, 1, most_connections);
    session.listener = listener;
    session.stop_grace = std::make_shared<StopGrace>();
    session.pacer.go_on_with(settings.politeness);
    session.refused = nullptr;
    session.refusal.clear();
    // A new session starts without cookies.
    session.cookies = kept_store ? kept_store : open_cookie_share();
    if (session.cookies)
        session.handle =
            open_fetch_handle(settings.timeouts, session.cookies.get(), settings.user_agent);
    if (session.handle && kept_store) {
        // The cookies of the session before go, its connections stay; the handle keeps as many
        // idle ones as the session may use, so that none is closed for want of room.
        const long kept = session.settings.connections + 1;
        if (curl_easy_setopt(session.handle.get(), CURLOPT_COOKIELIST, "ALL") != CURLE_OK
            || curl_easy_setopt(session.handle.get(), CURLOPT_MAXCONNECTS, kept) != CURLE_OK)
            session.handle.reset();
    }
}

void close_session()
{
    // The handle first: it uses the cookie store until it goes.
    session.handle.reset();
    session.cookies.reset();
    session.listener = nullptr;
    session.stop_grace.reset();
}

bool session_open()
{
    return session.handle != nullptr;
}

SessionGuard::~SessionGuard()
{
    close();
}

void SessionGuard::open(const FetchSettings& settings, FetchListener* listener)
{
    open_session(settings, listener);
    opened_ = true;
}

void SessionGuard::close()
{
    if (opened_)
        close_session();
    opened_ = false;
}

KeptConnections::KeptConnections()
{
    kept_store = open_cookie_share(true);
}

KeptConnections::~KeptConnections()
{
    // A session still open holds the store, and with it the connections, until it closes.
    kept_store.reset();
}

ByteString fetch_text(const ByteString& address)
{
    FetchOutcome outcome;
    return fetch_text(address, outcome);
}

std::int32_t fetch_to_file(const ByteString& address, const ByteString& path)
{
    FetchOutcome outcome;
    return fetch_to_file(address, path, outcome);
}

ByteString fetch_text(const ByteString& address, FetchOutcome& outcome)
{
    return fetch_text(address, outcome, Validators{});
}

ByteString fetch_text(const ByteString& address, FetchOutcome& outcome, const Validators& ask)
{
    // `ask` may be the validators of `outcome` itself.
    const Validators asked = ask;
    ByteString text;
    outcome = {};
    if (!session.handle)
        return text;
    TextSink sink(text);
    outcome = fetch_with_retries(address, sink, &asked);
    return text;
}

ByteString fetch_text(const ByteString& address, FetchOutcome& outcome, FetchListener& listener)
{
    struct Heard {
        FetchListener* before = session.listener;
        explicit Heard(FetchListener& by) { session.listener = &by; }
        ~Heard() { session.listener = before; }
    } heard(listener);
    return fetch_text(address, outcome);
}

std::int32_t fetch_to_file(const ByteString& address, const ByteString& path, FetchOutcome& outcome)
{
    return fetch_to_file(address, path, outcome, Validators{});
}

std::int32_t fetch_to_file(const ByteString& address, const ByteString& path, FetchOutcome& outcome,
                           const Validators& ask, std::optional<WrittenFile>* written)
{
    const Validators asked = ask;
    outcome = {};
    if (written != nullptr)
        written->reset();
    if (!session.handle)
        return 0;
    OutputFile file(path);
    FileSink sink(file);
    outcome = fetch_with_retries(address, sink, &asked);
    if (!file.created())
        return 0;
    file.close();
    if (written != nullptr)
        *written = WrittenFile{file.size(), file.sha256()};
    return sink.total();
}

std::int32_t save_fetched_body(const FetchedBody& body, const ByteString& path,
                               std::optional<WrittenFile>* written)
{
    if (written != nullptr)
        written->reset();
    if (!body.responded)
        return 0;
    OutputFile file(path);
    FileSink sink(file);
    sink.begin_body();
    for (const ByteString& piece : body.pieces)
        sink.take_piece(piece.data(), piece.size());
    if (body.spilled)
        body.spilled->read_back([&](const char* bytes, std::size_t count) {
            for (std::size_t done = 0; done < count; done += piece_size)
                sink.take_piece(bytes + done, std::min(piece_size, count - done));
        });
    file.close();
    if (written != nullptr)
        *written = WrittenFile{file.size(), file.sha256()};
    return sink.total();
}

std::string library_version()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->version != nullptr ? info->version : "unknown";
}

} // namespace harvester::page_fetcher
