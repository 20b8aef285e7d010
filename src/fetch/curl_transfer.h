#pragma once

#include "fetch/curl_handles.h"
#include "fetch/page_fetcher.h"
#include "fetch/transfer_limits.h"
#include "fetch/transfer_outcome.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace harvester::page_fetcher {

// Takes the body of the final response of one GET.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Called once, before the first piece: when the final response's head is complete, or
    // when the body begins without a head (ftp), or at the end of a completed transfer that had
    // neither. Never called for an address that could not be opened.
    virtual void begin_body() = 0;
    // One piece of at most piece_size bytes, in order.
    virtual void take_piece(const char* bytes, std::size_t count) = 0;
};

// The session's cookie store, shared by every handle of the session, so that a cookie one
// handle receives goes out with the requests of all. libcurl's store must outlive the handles
// that use it, so each owner of such a handle holds the store too. Null when libcurl refuses.
// With `connections`, the store keeps the handles' idle connections too, for every handle that
// uses it, also one made after the others went.
using CookieShare = std::shared_ptr<CURLSH>;
CookieShare open_cookie_share(bool connections = false);

// A libcurl easy handle set up for the session: the user agent `agent`, proxy from the environment,
// redirects followed, http, https and ftp only, the cookies of the store `cookies`, certificates
// verified, no content encoding, bodies received in large blocks and handed on in pieces of
// piece_size bytes, the connect time-out. Null when libcurl refuses.
CurlEasy open_fetch_handle(const Timeouts& timeouts, CURLSH* cookies, const std::string& agent);

// One GET of `address` on a handle that open_fetch_handle made, from aiming the handle to
// classifying how it ended. The address goes out as it stands but for its blanks and control
// bytes, which go out percent-encoded. While the object lives, libcurl's callbacks on the handle
// feed its body to `sink`; the caller runs the handle (alone or in a multi handle) and hands
// libcurl's result to finish(). A transfer that receives nothing for `timeouts.receive_idle`
// ends like one that broke off (libcurl looks in on an idle transfer about once a second, which
// bounds how soon that is seen), and so does one that takes longer than
// `timeouts.whole_attempt`. A body that would pass `max_size` bytes is cut there: the sink gets
// its first `max_size` bytes and the transfer ends, not to be tried again. Once the stop that
// `watch` hears of was asked for `timeouts.after_stop` ago, the transfer is cut with what it
// brought, and one that would start then does not. With `ask` (null or empty for none), the GET
// asks whether the body changed since the answer that gave those validators: If-None-Match,
// If-Modified-Since; a 304 then ends it whole with an empty body.
class Transfer {
public:
    Transfer(CURL* handle, const ByteString& address, const Timeouts& timeouts,
             std::int64_t max_size, BodySink& sink, TransferWatch watch = {},
             const Validators* ask = nullptr);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // False for an address that cannot be opened, or past a stop's grace: there is nothing to
    // run, the sink hears nothing, and the fetch ends with not_run().
    bool can_run() const { return state_ != nullptr; }
    // How a fetch that cannot run ends: not whole, not tried again.
    TransferFault not_run() const;

    // Network trouble ends the transfer with what arrived, and comes back as a transient fault
    // when another attempt may fare better; a failure the sink raised ends it too and is raised
    // again here. A completed transfer without a body still begins one, empty.
    TransferFault finish(CURLcode result);

    struct State; // reached by libcurl's callbacks

private:
    CURL* handle_;
    bool stop_over_ = false;
    std::unique_ptr<State> state_;
};

// Runs one Transfer of `address` on the handle alone, until it ends.
TransferFault run_transfer(CURL* handle, const ByteString& address, const Timeouts& timeouts,
                           std::int64_t max_size, BodySink& sink, TransferWatch watch = {},
                           const Validators* ask = nullptr);

} // namespace harvester::page_fetcher
