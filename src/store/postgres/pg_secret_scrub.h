#pragma once

#include <string>
#include <vector>

namespace harvester {

// What of a connection string a message may show: its host and its database name, nothing
// else. libpq names the parts of the string it stumbles on (a percent-encoded password, a user
// the server refused), and its texts reach stderr, the log and the summary.
class SecretScrub {
public:
    SecretScrub() = default;
    explicit SecretScrub(const std::string& connection_string);

    // libpq's complaint about a string that does not parse, or empty when it parses.
    const std::string& parse_failure() const { return parse_failure_; }
    // `message` with every other part of the string taken out.
    std::string operator()(std::string message) const;

private:
    std::string whole_;
    std::vector<std::string> quoted_; // taken out where libpq quotes them
    std::vector<std::string> secret_; // taken out wherever they stand
    std::string parse_failure_;
};

} // namespace harvester
