#pragma once

#include "text/byte_string.h"

#include <chrono>
#include <cstdint>

namespace harvester {

// One process-wide Internet session, opened at a run's start and closed at its end. Without
// a session every fetch gives an empty text or 0 and touches no file. Network trouble is
// never a failure: a fetch gives what arrived. File trouble in fetch_to_file is a Failure
// carrying its I/O code.
namespace page_fetcher {

inline constexpr const char* user_agent = "ZI Redizevo";
inline constexpr std::size_t piece_size = 1024;

// Connect time-out, and how long a transfer may receive nothing before it counts as broken off.
struct Timeouts {
    std::chrono::milliseconds connect{60000};
    std::chrono::milliseconds receive_idle{60000};
};

// Applies to sessions opened after the call; tests shorten them.
void set_timeouts(const Timeouts& timeouts);
Timeouts timeouts();

void open_session();
void close_session();
bool session_open();

ByteString fetch_text(const ByteString& address);
std::int32_t fetch_to_file(const ByteString& address, const ByteString& path);

} // namespace page_fetcher
} // namespace harvester
