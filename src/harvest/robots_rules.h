#pragma once

#include "text/byte_string.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harvester {

// The rules of a robots.txt for one user agent: the group whose User-agent line names the
// agent's product token (the longest such name wins), else the group of "*", else none, which
// allows everything. Lines of several groups for the same agent count as one group.
struct RobotsRules {
    struct Rule {
        bool allow = false;
        ByteString pattern; // begins with "/" or "*"; "*" any bytes, a final "$" the end
    };
    std::vector<Rule> rules;
    std::optional<std::chrono::milliseconds> crawl_delay;

    // Whether `path` (the address's path and query, from its first "/") may be fetched: the
    // rule of the longest pattern that matches decides, Allow on a tie; no rule allows.
    bool allows(const ByteString& path) const;
};

// Reads the bytes of a robots.txt for the agent whose User-agent header is `user_agent`: its
// product token (the text before the first "/" or blank) is matched without regard to letter
// case. Lines it does not know are passed over; a "#" begins a comment.
RobotsRules read_robots_rules(std::string_view text, std::string_view user_agent);

// Whether `pattern` matches the beginning of `path`, "*" standing for any bytes and a final
// "$" for the path's end.
bool robots_pattern_matches(std::string_view pattern, std::string_view path);

} // namespace harvester
