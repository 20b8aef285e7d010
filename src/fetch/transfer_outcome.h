#pragma once

#include "fetch/transfer_limits.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace harvester::page_fetcher {

// How one transfer ended. Transient when another attempt may fare better: the address could not
// be reached, the transfer broke off or stalled, or the server answered that it cannot now.
struct TransferFault {
    bool transient = false;
    // What happened, for the log: "connection refused", "broke off after 3000 of 8000 bytes",
    // "HTTP 503", "stalled for 60 s", "HTTP 404", "larger than 64 MiB, cut"; empty when the
    // transfer came whole.
    std::string what;
    // The server's Retry-After, in seconds or as a date.
    std::optional<std::chrono::seconds> retry_after;
    // The status of the final HTTP answer; 0 without one.
    long status = 0;
    // An answer of the transfer set a cookie.
    bool set_cookie = false;
    // Those of the final answer.
    Validators validators;

    bool whole() const { return what.empty(); }
};

// What a transfer saw of its answers, read from their heads and bodies as they came.
struct AnswerSeen {
    long status = 0;             // of the answer whose head was read last; 0 without one
    std::int64_t announced = -1; // its Content-Length
    bool set_cookie = false;     // an answer of the transfer set a cookie
    std::int64_t body_bytes = 0; // of the final answer, as taken
    Validators validators;       // of the answer whose head was read last
    bool conditional = false;    // the request asked with validators: a 304 is an answer
};

// Which ends of a transfer another attempt may mend, in libcurl's terms: the transfer on
// `handle` ended with `result`, having seen `answer` under `limits`; `error_text` is libcurl's
// own word on the failure, empty when it has none.
TransferFault fault_of(CURL* handle, CURLcode result, const AnswerSeen& answer,
                       const TransferLimits& limits, const char* error_text);

} // namespace harvester::page_fetcher
