#pragma once

#include "fetch/page_fetcher.h"
#include "harvest/robots_rules.h"
#include "text/byte_string.h"

#include <chrono>
#include <map>
#include <string>

namespace harvester {

// robots.txt obeyed, as --robots asks: the file of a site is fetched once on the open session
// at the start of the first run that harvests it, and kept for the runs after it for an hour,
// so that a batch asks for it once. A harvest's front end makes one and hands it to every run
// in its settings.
class SiteRobots {
public:
    using Clock = std::chrono::steady_clock;

    // The fault of a fetch robots.txt forbids, as its record's journal entry notes it.
    static constexpr const char* disallowed_fault = "disallowed by robots.txt";
    static constexpr std::chrono::hours kept_for{1};

    // Makes the open session obey the robots.txt of the site of `address` for `user_agent`:
    // the addresses of the site that it disallows are refused, and its Crawl-delay is a floor
    // under the wait between requests. A robots.txt that answers 400 to 499 (but 429) allows
    // everything; one that cannot be fetched (5xx, 429, the site unreachable) is a Failure
    // that names it.
    // `listener` hears of the fetch's attempts, but not that it stayed incomplete: a site
    // without a robots.txt is no fault of the harvest.
    void obey(const ByteString& address, const std::string& user_agent,
              page_fetcher::FetchListener& listener, Clock::time_point now);

private:
    struct Kept {
        RobotsRules rules;
        Clock::time_point fetched;
    };
    const RobotsRules& rules_of(const ByteString& site, const std::string& user_agent,
                                page_fetcher::FetchListener& listener, Clock::time_point now);

    std::map<ByteString, Kept> kept_; // by site and user agent
};

// "http://www.zevaro.com" of "http://www.zevaro.com/a/b.html?x": the scheme and the host with
// its port; empty for an address without "://".
ByteString site_of(const ByteString& address);

} // namespace harvester
