#include "fetch/page_fetcher.h"

#include "fetch/concurrent_fetches.h"

#include "fetch/curl_transfer.h"
#include "fetch/output_file.h"
#include "fetch/session_access.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>

namespace harvester::page_fetcher {
namespace {

std::int64_t incomplete = 0;

// The process-wide session: one libcurl handle, so that connections stay open between fetches,
// and the cookie store it shares with the handles of concurrent fetches.
struct Session {
    CookieShare cookies;
    CurlEasy handle;
    FetchSettings settings;
    FetchListener* listener = nullptr;
};
Session session;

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

// Waits `time` in steps of wait_tick, calling the listener at each.
void wait(std::chrono::milliseconds time)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + time;
    for (;;) {
        if (session.listener != nullptr)
            session.listener->wait_tick();
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, wait_tick));
    }
}

// Runs the transfer into `sink` until it ends without a transient fault or the attempts are
// used up.
template <class Sink>
void fetch_with_retries(const ByteString& address, Sink& sink)
{
    for (int retry = 0;; ++retry) {
        if (retry > 0)
            sink.restart();
        const TransferFault fault =
            run_transfer(session.handle.get(), address, session.settings.timeouts, sink);
        if (!fault.transient)
            return;
        const std::optional<std::chrono::milliseconds> pause =
            after_failed_attempt(address, fault, retry, session.settings.retries, session.listener);
        if (!pause)
            return;
        wait(*pause);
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
    if (retries_done >= retries.retries) {
        ++incomplete;
        if (listener != nullptr)
            listener->stayed_incomplete(address, fault.what);
        return std::nullopt;
    }
    const std::chrono::milliseconds pause =
        wait_before_retry(retries, retries_done + 1, fault.retry_after);
    if (listener != nullptr)
        listener->waiting(address, pause);
    return pause;
}

std::optional<OpenSession> open_session_settings()
{
    if (!session.handle)
        return std::nullopt;
    return OpenSession{session.settings.timeouts, session.settings.retries, session.cookies,
                       session.listener};
}

std::int64_t incomplete_fetches()
{
    return incomplete;
}

void open_session(const FetchSettings& settings, FetchListener* listener)
{
    close_session();
    session.settings = settings;
    session.settings.connections = std::clamp(settings.connections, 1, most_connections);
    session.listener = listener;
    // A new session starts without cookies.
    session.cookies = open_cookie_share();
    if (session.cookies)
        session.handle = open_fetch_handle(settings.timeouts, session.cookies.get());
}

void close_session()
{
    // The handle first: it uses the cookie store until it goes.
    session.handle.reset();
    session.cookies.reset();
    session.listener = nullptr;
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

ByteString fetch_text(const ByteString& address)
{
    ByteString text;
    if (!session.handle)
        return text;
    TextSink sink(text);
    fetch_with_retries(address, sink);
    return text;
}

std::int32_t fetch_to_file(const ByteString& address, const ByteString& path)
{
    if (!session.handle)
        return 0;
    OutputFile file(path);
    FileSink sink(file);
    fetch_with_retries(address, sink);
    if (!file.created())
        return 0;
    file.close();
    return sink.total();
}

std::int32_t save_fetched_body(const FetchedBody& body, const ByteString& path)
{
    if (!body.responded)
        return 0;
    OutputFile file(path);
    FileSink sink(file);
    sink.begin_body();
    for (const ByteString& piece : body.pieces)
        sink.take_piece(piece.data(), piece.size());
    file.close();
    return sink.total();
}

std::string library_version()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->version != nullptr ? info->version : "unknown";
}

} // namespace harvester::page_fetcher
