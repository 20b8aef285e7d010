/*
 * Reads the head of an HTTP answer and builds the headers for a conditional request.
 */
#include "fetch/answer_head.h"

#include <algorithm>
#include <cctype>

namespace harvester::page_fetcher {

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
           && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
                  // Both sides are cast to unsigned char before tolower, because a negative char
                  // would be out of its range.
                  return std::tolower(static_cast<unsigned char>(a))
                         == std::tolower(static_cast<unsigned char>(b));
              });
}

long status_of(std::string_view line)
{
    // Any line not starting with "HTTP/" gives 0, as does one without three digits after its first
    // blank.
    if (!line.starts_with("HTTP/"))
        return 0;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() < blank + 4)
        return 0;
    long code = 0;
    // For "HTTP/1.1 404 Not Found" the blank is at 8, and the digits at 9 to 11 give 404.
    for (std::size_t i = blank + 1; i < blank + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

std::string header_value(std::string_view line, std::string_view name)
{
    // `line` must start with `name`, taken here to include its colon; only the rest is trimmed.
    std::string_view value = line.substr(name.size());
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    value.remove_prefix(first);
    const std::size_t last = value.find_last_not_of(" \t\r\n");
    // Trailing CR and LF are dropped along with blanks, since header lines arrive with their line
    // end.
    return std::string(value.substr(0, last + 1));
}

CurlList conditional_headers(const Validators& ask)
{
    curl_slist* list = nullptr;
    const auto add = [&](const std::string& line) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        // If an append fails, the list built so far is freed and becomes null.
        if (longer == nullptr)
            curl_slist_free_all(list);
        list = longer;
    };
    if (!ask.etag.empty())
        add("If-None-Match: " + ask.etag);
    // If the If-None-Match append failed, the list is null, so If-Modified-Since is not added
    // either.
    if (!ask.last_modified.empty() && (ask.etag.empty() || list != nullptr))
        add("If-Modified-Since: " + ask.last_modified);
    return CurlList(list);
}

} // namespace harvester::page_fetcher
