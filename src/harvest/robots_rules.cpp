#include "harvest/robots_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace harvester {

namespace {

std::string lower(std::string_view text)
{
    std::string low(text);
    for (char& c : low)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return low;
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// One line as its field name, in lower case, and its value; no name for a line without ":".
struct Line {
    std::string name;
    std::string_view value;
};

Line split_line(std::string_view line)
{
    line = line.substr(0, line.find('#'));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    return {lower(trimmed(line.substr(0, colon))), trimmed(line.substr(colon + 1))};
}

// Seconds with a fraction ("0.5"); none for anything else.
std::optional<std::chrono::milliseconds> delay_of(std::string_view text)
{
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds < 0 || seconds > 86400)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// A group as read: the agents its User-agent lines name, in lower case, and its lines.
struct Group {
    std::vector<std::string> agents;
    RobotsRules rules;
};

// How well a group's agent name fits `agent` (lower case): the name's length when it is the
// whole agent or its product token, 0 for "*", -1 when it does not fit.
int fit(const std::string& name, const std::string& agent)
{
    if (name == "*")
        return 0;
    const std::string token = agent.substr(0, agent.find_first_of(" /"));
    return !name.empty() && (name == agent || name == token) ? static_cast<int>(name.size()) : -1;
}

} // namespace

bool robots_pattern_matches(std::string_view pattern, std::string_view path)
{
    const bool anchored = pattern.ends_with('$');
    if (anchored)
        pattern.remove_suffix(1);
    // The pieces between the stars, each found at its leftmost place after the one before.
    std::size_t star = pattern.find('*');
    const std::string_view first = pattern.substr(0, star);
    if (!path.starts_with(first))
        return false;
    if (star == std::string_view::npos)
        return !anchored || path.size() == first.size();
    std::size_t at = first.size();
    for (;;) {
        const std::size_t next = pattern.find('*', star + 1);
        const std::string_view piece = pattern.substr(star + 1, next - star - 1);
        if (next == std::string_view::npos) {
            if (anchored)
                return path.size() >= at + piece.size() && path.ends_with(piece);
            return path.find(piece, at) != std::string_view::npos;
        }
        const std::size_t found = path.find(piece, at);
        if (found == std::string_view::npos)
            return false;
        at = found + piece.size();
        star = next;
    }
}

bool RobotsRules::allows(const ByteString& path) const
{
    const Rule* chosen = nullptr;
    for (const Rule& rule : rules) {
        if (!robots_pattern_matches(rule.pattern, path))
            continue;
        if (chosen == nullptr || rule.pattern.size() > chosen->pattern.size()
            || (rule.pattern.size() == chosen->pattern.size() && rule.allow))
            chosen = &rule;
    }
    return chosen == nullptr || chosen->allow;
}

RobotsRules read_robots_rules(std::string_view text, std::string_view user_agent)
{
    const std::string agent = lower(user_agent);
    std::vector<Group> groups;
    bool in_agents = false; // the lines before were User-agent lines
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const Line line = split_line(text.substr(start, end - start));
        start = end + 1;
        if (line.name == "user-agent") {
            if (!in_agents)
                groups.emplace_back();
            groups.back().agents.push_back(lower(line.value));
            in_agents = true;
            continue;
        }
        if (line.name.empty() || groups.empty())
            continue;
        in_agents = false;
        RobotsRules& rules = groups.back().rules;
        if ((line.name == "allow" || line.name == "disallow") && !line.value.empty())
            rules.rules.push_back({line.name == "allow", ByteString(line.value)});
        else if (line.name == "crawl-delay")
            rules.crawl_delay = delay_of(line.value);
    }

    // The groups of the best fitting name, taken together.
    int best = -1;
    for (const Group& group : groups)
        for (const std::string& name : group.agents)
            best = std::max(best, fit(name, agent));
    RobotsRules chosen;
    if (best < 0)
        return chosen;
    for (const Group& group : groups) {
        if (std::none_of(group.agents.begin(), group.agents.end(),
                         [&](const std::string& name) { return fit(name, agent) == best; }))
            continue;
        chosen.rules.insert(chosen.rules.end(), group.rules.rules.begin(), group.rules.rules.end());
        if (group.rules.crawl_delay)
            chosen.crawl_delay = group.rules.crawl_delay;
    }
    return chosen;
}

} // namespace harvester
