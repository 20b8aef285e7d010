#include "fetch/page_fetcher.h"

#include "fetch/curl_transfer.h"
#include "fetch/output_file.h"

#include <algorithm>
#include <limits>

namespace harvester::page_fetcher {
namespace {

Timeouts configured;

// The process-wide session: one libcurl handle, so that connections stay open between fetches.
struct Session {
    CURL* handle = nullptr;
    Timeouts timeouts;
};
Session session;

class TextSink : public BodySink {
public:
    explicit TextSink(ByteString& text) : text_(text) {}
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
    void begin_body() override { file_.create(); }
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

} // namespace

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
    run_transfer(session.handle, address, session.timeouts.receive_idle, sink);
    return text;
}

std::int32_t fetch_to_file(const ByteString& address, const ByteString& path)
{
    if (session.handle == nullptr)
        return 0;
    OutputFile file(path);
    FileSink sink(file);
    run_transfer(session.handle, address, session.timeouts.receive_idle, sink);
    if (!file.created())
        return 0;
    file.close();
    return sink.total();
}

} // namespace harvester::page_fetcher
