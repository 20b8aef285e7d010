#pragma once

#include "fetch/curl_handles.h"
#include "fetch/page_fetcher.h"

#include <string>
#include <string_view>

// Reading the lines of an answer's head as libcurl hands them over, and the request headers
// that ask whether a body changed.
namespace harvester::page_fetcher {

bool starts_with_nocase(std::string_view text, std::string_view prefix);

// "HTTP/1.1 200 OK" -> 200; 0 when the line is no status line.
long status_of(std::string_view line);

// The value of the header line `line` that starts with `name`, without blanks around it.
std::string header_value(std::string_view line, std::string_view name);

// The headers that ask whether a body changed since the answer that gave `ask`: If-None-Match
// from its ETag, If-Modified-Since from its Last-Modified. Null for none, or when libcurl
// refuses.
CurlList conditional_headers(const Validators& ask);

} // namespace harvester::page_fetcher
