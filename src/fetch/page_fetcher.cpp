#include "fetch/page_fetcher.h"

namespace harvester::page_fetcher {

// Placeholder until the libcurl fetcher lands.
namespace {
Timeouts current;
}
void set_timeouts(const Timeouts& t) { current = t; }
Timeouts timeouts() { return current; }
void open_session() {}
void close_session() {}
bool session_open() { return false; }
ByteString fetch_text(const ByteString&) { return {}; }
std::int32_t fetch_to_file(const ByteString&, const ByteString&) { return 0; }

} // namespace harvester::page_fetcher
