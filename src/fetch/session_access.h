#pragma once

#include "fetch/curl_transfer.h"
#include "fetch/page_fetcher.h"
#include "fetch/retry_policy.h"
#include "fetch/transfer_limits.h"

#include <chrono>
#include <memory>
#include <optional>

namespace harvester::page_fetcher {

// What the fetch module's own parts take from the process-wide session.

// The settings the open session was opened with, its cookie store, its listener (null for
// none) and the moment its fetches first saw a stop; `connections_kept` when the cookie store
// keeps the connections too (KeptConnections), which the session's own handle then shares.
struct OpenSession {
    FetchSettings settings;
    CookieShare cookies;
    FetchListener* listener = nullptr;
    std::shared_ptr<StopGrace> stop_grace;
    bool connections_kept = false;
    // The session's pace and the addresses it refuses, both living as long as the session.
    RequestPacer* pacer = nullptr;
    const AddressRule* refused = nullptr;
    const std::string* refusal = nullptr;
};
// nullopt when no session is open.
std::optional<OpenSession> open_session_settings();

// The course of a fetch after attempt `retries_done` + 1 of `address` ended with the transient
// `fault`: the listener (null for none) hears of it, and the pause before the next attempt comes
// back; or, the attempts used up or a stop asked for, nullopt: the fetch ends with the fault.
std::optional<std::chrono::milliseconds> after_failed_attempt(const ByteString& address,
                                                              const TransferFault& fault,
                                                              int retries_done,
                                                              const RetryPolicy& retries,
                                                              FetchListener* listener);

// Tells the session's pacer of how an attempt on `address` ended: an answer that asks every
// client to hold back (429, 503) holds every request back for its Retry-After, or the wait
// before attempt `retries_done` + 2 when it gives none, when another attempt follows it or the
// session is gentle (see Politeness); a whole answer lets the connections in
// use of `connections` grow back, when it was started (at `started`) after the back-off. `listener`
// (null for none) hears the log's lines of it.
void pace_after_attempt(RequestPacer& pacer, const TransferFault& fault, int retries_done,
                        const RetryPolicy& retries, int connections,
                        std::chrono::steady_clock::time_point started, FetchListener* listener);

} // namespace harvester::page_fetcher
