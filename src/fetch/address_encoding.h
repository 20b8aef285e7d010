#pragma once

#include "text/byte_string.h"

namespace harvester::page_fetcher {

// `address` with every byte from 00 to 20 and the byte 7F written as "%XX" (upper-case hex, a
// blank as "%20"), every other byte as it was. libcurl refuses an address that holds one of
// those bytes; pages write blanks into their addresses, and list lines may end in one.
ByteString encode_blanks_and_controls(const ByteString& address);

} // namespace harvester::page_fetcher
