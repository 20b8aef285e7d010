#include "fetch/page_fetcher.h"

#include "fetch/curl_transfer.h"
#include "fetch/output_file.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace harvester::page_fetcher {
namespace {

Timeouts configured;
RetryPolicy configured_retries;
FetchListener* current_listener = nullptr;
std::int64_t incomplete = 0;

// The process-wide session: one libcurl handle, so that connections stay open between fetches.
struct Session {
    CURL* handle = nullptr;
    Timeouts timeouts;
    RetryPolicy retries;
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
        return static_cast<std::int32_t>(std::min<std::int64_t>(total_, std::numeric_limits<std::int32_t>::max()));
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
        if (current_listener != nullptr)
            current_listener->wait_tick();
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
        const TransferFault fault = run_transfer(session.handle, address, session.timeouts, sink);
        if (!fault.transient)
            return;
        if (current_listener != nullptr)
            current_listener->attempt_failed(address, fault.what);
        if (retry >= session.retries.retries) {
            ++incomplete;
            if (current_listener != nullptr)
                current_listener->stayed_incomplete(address, fault.what);
            return;
        }
        const std::chrono::milliseconds pause = wait_before_retry(session.retries, retry + 1, fault.retry_after);
        if (current_listener != nullptr)
            current_listener->waiting(address, pause);
        wait(pause);
    }
}

} // namespace

void set_retry_policy(const RetryPolicy& policy)
{
    configured_retries = policy;
}

RetryPolicy retry_policy()
{
    return configured_retries;
}

void set_listener(FetchListener* listener)
{
    current_listener = listener;
}

FetchListener* listener()
{
    return current_listener;
}

std::int64_t incomplete_fetches()
{
    return incomplete;
}

void set_timeouts(const Timeouts& t)
{
    configured = t;
}

Timeouts timeouts()
{
    return configured;
}

void open_session()
{
    close_session();
    session.timeouts = configured;
    session.retries = configured_retries;
    session.handle = open_session_handle(configured);
}

void close_session()
{
    if (session.handle != nullptr)
        close_session_handle(session.handle);
    session.handle = nullptr;
}

bool session_open()
{
    return session.handle != nullptr;
}

ByteString fetch_text(const ByteString& address)
{
    ByteString text;
    if (session.handle == nullptr)
        return text;
    TextSink sink(text);
    fetch_with_retries(address, sink);
    return text;
}

std::int32_t fetch_to_file(const ByteString& address, const ByteString& path)
{
    if (session.handle == nullptr)
        return 0;
    OutputFile file(path);
    FileSink sink(file);
    fetch_with_retries(address, sink);
    if (!file.created())
        return 0;
    file.close();
    return sink.total();
}

} // namespace harvester::page_fetcher
