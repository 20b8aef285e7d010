#include "fetch/curl_transfer.h"

#include "fetch/address_encoding.h"
#include "fetch/answer_head.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

namespace harvester::page_fetcher {
namespace {

using Clock = std::chrono::steady_clock;

// Fetched schemes, as first address and as redirect target, in libcurl's list form. Everything
// else (file:, dict:, gopher: ...) is an address that cannot be opened.
constexpr const char fetched_schemes[] = "http,https,ftp";

// Redirect chains longer than this end as an address that cannot be opened.
constexpr long max_redirects = 30;

// libcurl receives in blocks of this size; on_body hands each block on in pieces of piece_size.
// Receiving in pieces as small as those would cost a receive call and a poll per kilobyte.
constexpr long receive_block_size = 64 * 1024;

// Points the data of a handle's callbacks at one transfer for the guard's lifetime. Outside it
// the pointer is null and the callbacks only swallow what comes (an ftp connection still
// answers while it is being closed).
class CallbackData {
public:
    CallbackData(CURL* handle, void* data, char* error_text) : handle_(handle)
    {
        point_at(data);
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_text);
    }
    ~CallbackData()
    {
        point_at(nullptr);
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    }
    CallbackData(const CallbackData&) = delete;
    CallbackData& operator=(const CallbackData&) = delete;

private:
    void point_at(void* data)
    {
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, data);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, data);
        curl_easy_setopt(handle_, CURLOPT_PREREQDATA, data);
        curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, data);
    }

    CURL* handle_;
};

} // namespace

// State of the transfer under way, reached from libcurl's callbacks, which are installed once
// per handle.
struct Transfer::State {
    BodySink& sink;
    TransferLimits limits;
    AnswerSeen answer;
    bool body_begun = false;
    bool has_location = false; // the answer whose head is being read names a Location

    // The request's own headers, for this transfer only.
    CurlList headers;

    std::exception_ptr failure;
    char error_text[CURL_ERROR_SIZE] = {};
    std::optional<CallbackData> callback_data;

    // While the transfer is slow, the listener's transfer_tick is due no sooner than this.
    Clock::time_point next_tick;
    TransferWatch watch;

    State(BodySink& s, const Timeouts& t, std::int64_t most, TransferWatch w)
        : sink(s), limits(t, most, w), next_tick(Clock::now() + slow_transfer), watch(w)
    {
    }

    void begin_body()
    {
        if (!body_begun) {
            body_begun = true;
            sink.begin_body();
        }
    }
};

namespace {

using TransferState = Transfer::State;

// Whether `scheme` is an entry of fetched_schemes.
bool is_fetched_scheme(std::string_view scheme)
{
    std::string_view rest = fetched_schemes;
    for (;;) {
        const std::size_t comma = rest.find(',');
        if (rest.substr(0, comma) == scheme)
            return true;
        if (comma == std::string_view::npos)
            return false;
        rest.remove_prefix(comma + 1);
    }
}

// Under a rate limit the whole session waits here until its bytes fit the limit again, every
// transfer of it with it: libcurl's own limit per transfer lets a body that the socket holds
// already come in one go, far past the limit. The wait is cut short in steps that keep a window
// responsive; what is left of it holds the next block or request back.
void hold_to_rate(RequestPacer& pacer, std::size_t bytes)
{
    const Clock::duration wait = pacer.received(bytes, Clock::now());
    if (wait > Clock::duration::zero())
        std::this_thread::sleep_for(std::min<Clock::duration>(wait, 2 * wait_tick));
}

// libcurl asks again for every header line, the blank line that ends a head included.
std::size_t on_header(char* bytes, std::size_t size, std::size_t count, void* data)
{
    const std::size_t total = size * count;
    auto* transfer = static_cast<TransferState*>(data);
    if (transfer == nullptr)
        return total;
    transfer->limits.received(Clock::now());
    AnswerSeen& answer = transfer->answer;
    const std::string_view line(bytes, total);
    if (line.starts_with("HTTP/")) {
        answer.status = status_of(line);
        answer.announced = -1;
        answer.validators = {};
        transfer->has_location = false;
    } else if (starts_with_nocase(line, "etag:")) {
        answer.validators.etag = header_value(line, "etag:");
    } else if (starts_with_nocase(line, "last-modified:")) {
        answer.validators.last_modified = header_value(line, "last-modified:");
    } else if (starts_with_nocase(line, "location:")) {
        transfer->has_location = true;
    } else if (starts_with_nocase(line, "set-cookie:")) {
        answer.set_cookie = true;
    } else if (starts_with_nocase(line, "content-length:")) {
        const std::string_view value = line.substr(std::string_view("content-length:").size());
        const std::size_t digit = value.find_first_of("0123456789");
        if (digit != std::string_view::npos)
            answer.announced = std::strtoll(value.data() + digit, nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
        // The head ends. Interim answers (1xx) and redirects that will be followed have no
        // body of their own for us; any other is the final response.
        const bool interim = answer.status < 200;
        const bool followed = answer.status >= 300 && answer.status < 400 && transfer->has_location;
        if (!interim && !followed) {
            try {
                transfer->begin_body();
            } catch (...) {
                transfer->failure = std::current_exception();
                return 0; // ends the transfer
            }
        }
    }
    return total;
}

std::size_t on_body(char* bytes, std::size_t size, std::size_t count, void* data)
{
    const std::size_t total = size * count;
    auto* transfer = static_cast<TransferState*>(data);
    if (transfer == nullptr)
        return total;
    transfer->limits.received(Clock::now());
    // Past max_size nothing more is taken: the transfer ends there, as one that broke off.
    AnswerSeen& answer = transfer->answer;
    const std::size_t taken = transfer->limits.body_share(answer.body_bytes, total);
    try {
        transfer->begin_body();
        answer.body_bytes += static_cast<std::int64_t>(taken);
        if (transfer->watch.pacer != nullptr)
            hold_to_rate(*transfer->watch.pacer, taken);
        for (std::size_t done = 0; done < taken; done += piece_size)
            transfer->sink.take_piece(bytes + done, std::min(piece_size, taken - done));
    } catch (...) {
        transfer->failure = std::current_exception();
        return 0; // ends the transfer
    }
    return transfer->limits.cut() ? 0 : total;
}

// Called when the connection is up and the request is about to go out.
int on_request(void* data, char*, char*, int, int)
{
    if (auto* transfer = static_cast<TransferState*>(data))
        transfer->limits.request_sent(Clock::now());
    return CURL_PREREQFUNC_OK;
}

// Called at least once a second while the transfer runs, also while nothing arrives.
int on_progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<TransferState*>(data);
    if (transfer == nullptr)
        return 0;
    const Clock::time_point now = Clock::now();
    const TransferWatch& watch = transfer->watch;
    if (watch.ticks && watch.listener != nullptr && now >= transfer->next_tick) {
        transfer->next_tick = now + wait_tick;
        try {
            watch.listener->transfer_tick();
        } catch (...) {
            transfer->failure = std::current_exception();
            return 1; // ends the transfer
        }
    }
    return transfer->limits.time_is_up(now) ? 1 : 0;
}

// Only addresses that name a scheme of their own are fetched: libcurl would otherwise guess
// http for "www.zevaro.com/x". Takes an encoded address, which holds no NUL to cut it short.
bool names_fetched_scheme(const ByteString& address)
{
    const CurlUrl url(curl_url());
    if (!url
        || curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                        CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS)
               != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    const CURLUcode got = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    const CurlText owned_scheme(scheme);
    return got == CURLUE_OK && is_fetched_scheme(owned_scheme.get());
}

} // namespace

CookieShare open_cookie_share(bool connections)
{
    init_curl_library();
    CurlShare share(curl_share_init());
    if (!share
        || curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK)
        return nullptr;
    if (connections
        && curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK)
        return nullptr;
    return share;
}

CurlEasy open_fetch_handle(const Timeouts& timeouts, CURLSH* cookies, const std::string& agent)
{
    init_curl_library();
    CurlEasy handle(curl_easy_init());
    if (!handle)
        return nullptr;
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(handle.get(), option, value) == CURLE_OK;
    };
    // No proxy option: libcurl then takes http_proxy, https_proxy and no_proxy from the
    // environment at every transfer. No Accept-Encoding: bodies come as the server sent them.
    set(CURLOPT_USERAGENT, agent.c_str());
    set(CURLOPT_PROTOCOLS_STR, fetched_schemes);
    set(CURLOPT_REDIR_PROTOCOLS_STR, fetched_schemes);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, max_redirects);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_SHARE, cookies); // before the cookie engine starts, so that it uses the store
    set(CURLOPT_COOKIEFILE, ""); // cookies in memory, for the session's lifetime
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L); // a proxy's CONNECT answer is no response head
    set(CURLOPT_NOSIGNAL, 1L);                 // ftp stays passive, libcurl's default
    set(CURLOPT_BUFFERSIZE, receive_block_size);
    // libcurl takes 0 for its own default of 300 s; 0 is no limit here.
    set(CURLOPT_CONNECTTIMEOUT_MS, timeouts.connect.count() > 0
                                       ? static_cast<long>(timeouts.connect.count())
                                       : static_cast<long>(std::numeric_limits<int>::max()));
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_PREREQFUNCTION, on_request);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    set(CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    set(CURLOPT_PREREQDATA, static_cast<void*>(nullptr));
    set(CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    if (!ok)
        return nullptr;
    return handle;
}

Transfer::Transfer(CURL* handle, const ByteString& address, const Timeouts& timeouts,
                   std::int64_t max_size, BodySink& sink, TransferWatch watch,
                   const Validators* ask)
    : handle_(handle)
{
    stop_over_ = watch.stop_over(timeouts.after_stop);
    if (stop_over_)
        return;
    // Bytes 80 to FF are left to libcurl, which escapes those in the path.
    const ByteString encoded = encode_blanks_and_controls(address);
    if (!names_fetched_scheme(encoded)
        || curl_easy_setopt(handle, CURLOPT_URL, encoded.c_str()) != CURLE_OK)
        return;
    // Under a rate limit the blocks are small, so that the waits between them are short.
    if (watch.pacer != nullptr && watch.pacer->rate_limited()
        && curl_easy_setopt(handle, CURLOPT_BUFFERSIZE,
                            watch.pacer->receive_block(receive_block_size))
               != CURLE_OK)
        return;
    auto state = std::make_unique<State>(sink, timeouts, max_size, watch);
    if (ask != nullptr && !ask->empty()) {
        state->headers = conditional_headers(*ask);
        if (!state->headers
            || curl_easy_setopt(handle, CURLOPT_HTTPHEADER, state->headers.get()) != CURLE_OK)
            return;
        state->answer.conditional = true;
    }
    state_ = std::move(state);
    state_->callback_data.emplace(handle, state_.get(), state_->error_text);
}

Transfer::~Transfer()
{
    // The handle goes on to other transfers: it must not keep this one's headers.
    if (state_ && state_->headers)
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
}

TransferFault Transfer::not_run() const
{
    TransferFault fault;
    fault.what = stop_over_ ? cut_by_stop_fault : "not fetched: no http, https or ftp address";
    return fault;
}

TransferFault Transfer::finish(CURLcode result)
{
    state_->callback_data.reset();
    if (state_->failure)
        std::rethrow_exception(state_->failure);
    // A body of 0 bytes: the sink still learns that a response came.
    if (result == CURLE_OK)
        state_->begin_body();
    return fault_of(handle_, result, state_->answer, state_->limits, state_->error_text);
}

TransferFault run_transfer(CURL* handle, const ByteString& address, const Timeouts& timeouts,
                           std::int64_t max_size, BodySink& sink, TransferWatch watch,
                           const Validators* ask)
{
    Transfer transfer(handle, address, timeouts, max_size, sink, watch, ask);
    if (!transfer.can_run())
        return transfer.not_run();
    return transfer.finish(curl_easy_perform(handle));
}

} // namespace harvester::page_fetcher
