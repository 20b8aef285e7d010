#pragma once

#include "fetch/page_fetcher.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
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

// How one transfer ended. Transient when another attempt may fare better: the address could not
// be reached, the transfer broke off or stalled, or the server answered that it cannot now.
struct TransferFault {
    bool transient = false;
    // What happened, for the log: "connection refused", "broke off after 3000 of 8000 bytes",
    // "HTTP 503", "stalled for 60 s".
    std::string what;
    // The server's Retry-After, in seconds or as a date.
    std::optional<std::chrono::seconds> retry_after;
};

// A libcurl easy handle set up for the session: user agent, proxy from the environment,
// redirects followed, http, https and ftp only, in-memory cookies, certificates verified, no
// content encoding, bodies received in large blocks and handed on in pieces of piece_size bytes,
// the connect time-out. Null when libcurl refuses.
CURL* open_session_handle(const Timeouts& timeouts);
void close_session_handle(CURL* handle);

// Runs one GET of `address` on the session handle and hands the body to `sink`. The address goes
// out as it stands but for its blanks and control bytes, which go out percent-encoded. A transfer
// that receives nothing for `timeouts.receive_idle` ends like one that broke off (libcurl looks in
// on an idle transfer about once a second, which bounds how soon that is seen). Network trouble
// ends the transfer with what arrived, and comes back as a transient fault when another attempt
// may fare better; a failure the sink raises ends it too and is raised again here, once libcurl
// has returned.
TransferFault run_transfer(CURL* handle, const ByteString& address, const Timeouts& timeouts,
                           BodySink& sink);

} // namespace harvester::page_fetcher
