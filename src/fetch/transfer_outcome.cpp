#include "fetch/transfer_outcome.h"

#include "fetch/retry_policy.h"

#include <cerrno>

namespace harvester::page_fetcher {
namespace {

std::string broke_off_text(const std::string& how, CURL* handle, std::int64_t received)
{
    curl_off_t announced = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::string text = how + " after " + std::to_string(received);
    if (announced >= 0)
        text += " of " + std::to_string(announced);
    return text + " bytes";
}

// A transfer that libcurl ended well: its answer's status tells.
TransferFault answered(CURL* handle, TransferFault fault, bool conditional)
{
    const long status = fault.status;
    if (status == 304 && conditional) {
        fault.transient = false; // the body is as the validators asked about
        return fault;
    }
    if (!transient_status(status)) {
        fault.transient = false;
        if (status != 0 && (status < 200 || status > 299))
            fault.what = "HTTP " + std::to_string(status);
        return fault;
    }
    fault.what = "HTTP " + std::to_string(status);
    curl_off_t retry_after = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK
        && retry_after > 0)
        fault.retry_after = std::chrono::seconds(retry_after);
    return fault;
}

} // namespace

TransferFault fault_of(CURL* handle, CURLcode result, const AnswerSeen& answer,
                       const TransferLimits& limits, const char* error_text)
{
    TransferFault fault;
    fault.transient = true;
    fault.set_cookie = answer.set_cookie;
    fault.validators = answer.validators;
    // Only an HTTP answer has a status; an ftp transfer is whole when it ends well.
    if (answer.status != 0)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &fault.status);
    const Timeouts& timeouts = limits.timeouts();
    if (limits.stopped()) {
        fault.transient = false;
        fault.what = cut_by_stop_fault;
        return fault;
    }
    if (limits.cut()) {
        fault.transient = false;
        fault.what = "larger than " + size_text(limits.max_size()) + ", cut";
        if (answer.announced > limits.max_size())
            fault.what = "announced " + std::to_string(answer.announced) + " bytes, " + fault.what;
        return fault;
    }
    if (limits.stalled()) {
        fault.what = "stalled for " + seconds_text(timeouts.receive_idle);
        return fault;
    }
    if (limits.overran()) {
        fault.what =
            broke_off_text("took longer than " + seconds_text(timeouts.whole_attempt) + ", ended",
                           handle, answer.body_bytes);
        return fault;
    }
    switch (result) {
    case CURLE_OK:
        return answered(handle, fault, answer.conditional);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        fault.what = "host not found";
        return fault;
    case CURLE_COULDNT_CONNECT: {
        long error = 0;
        curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &error);
        fault.what = error == ECONNREFUSED ? "connection refused" : "could not connect";
        return fault;
    }
    case CURLE_OPERATION_TIMEDOUT:
        // Only the connect time-out is set; the receive time-out is the progress callback's.
        fault.what = limits.request_went_out()
                         ? "stalled"
                         : "connect timed out after " + seconds_text(timeouts.connect);
        return fault;
    case CURLE_PARTIAL_FILE: // closed before Content-Length, or inside a chunked body
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        fault.what = broke_off_text("broke off", handle, answer.body_bytes);
        return fault;
    case CURLE_RECV_ERROR: // reset
    case CURLE_SEND_ERROR:
        fault.what = broke_off_text("connection reset", handle, answer.body_bytes);
        return fault;
    case CURLE_GOT_NOTHING:
        fault.what = "connection closed without an answer";
        return fault;
    default:
        // Too many redirects, a redirect to a scheme that is not fetched, a malformed answer:
        // another attempt would end the same.
        fault.transient = false;
        fault.what = error_text != nullptr && error_text[0] != '\0' ? error_text
                                                                    : curl_easy_strerror(result);
        return fault;
    }
}

} // namespace harvester::page_fetcher
