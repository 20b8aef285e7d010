/*
 * Runs libcurl's global setup once per process, even when several threads call init_curl_library
 * together.
 */
#include "fetch/curl_handles.h"

#include <mutex>

namespace harvester::page_fetcher {

void init_curl_library()
{
    static std::once_flag library;
    std::call_once(library, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace harvester::page_fetcher
