/*
 * Applies a site's robots.txt to the open fetch session. Its Crawl-delay raises the wait floor,
 * and a predicate refuses the site's disallowed paths. The rules are cached by site and user agent
 * for kept_for. The fetch reports through a listener that forwards every event to the run's except
 * the final incompleteness.
 */
#include "harvest/site_robots.h"

#include "fetch/page_fetcher.h"
#include "text/cp1251.h"
#include "text/failure.h"

namespace harvester {

namespace {

// Passes everything on to the run's listener but that the fetch stayed incomplete.
class RobotsFetchListener : public page_fetcher::FetchListener {
public:
    explicit RobotsFetchListener(page_fetcher::FetchListener& run) : run_(run) {}
    void attempt_failed(const ByteString& address, const std::string& what) override
    {
        run_.attempt_failed(address, what);
    }
    void waiting(const ByteString& address, std::chrono::milliseconds wait) override
    {
        run_.waiting(address, wait);
    }
    // This is swallowed so that a robots.txt answering 404 is not logged or counted by the run as
    // an incomplete fetch.
    void stayed_incomplete(const ByteString&, const std::string&) override {}
    void wait_tick() override { run_.wait_tick(); }
    void site_paced(const std::string& line) override { run_.site_paced(line); }
    void transfer_tick() override { run_.transfer_tick(); }
    bool stop_requested() override { return run_.stop_requested(); }

private:
    page_fetcher::FetchListener& run_;
};

} // namespace

ByteString site_of(const ByteString& address)
{
    const std::size_t scheme_end = address.find("://");
    if (scheme_end == ByteString::npos)
        return {};
    const std::size_t path = address.find_first_of("/?#", scheme_end + 3);
    return address.substr(0, path);
}

const RobotsRules& SiteRobots::rules_of(const ByteString& site, const std::string& user_agent,
                                        page_fetcher::FetchListener& listener,
                                        Clock::time_point now)
{
    const ByteString key = site + " " + user_agent;
    const auto found = kept_.find(key);
    // An entry older than kept_for falls through, is fetched again and is overwritten below.
    if (found != kept_.end() && now - found->second.fetched < kept_for)
        return found->second.rules;

    const ByteString robots_address = site + "/robots.txt";
    page_fetcher::FetchOutcome outcome;
    RobotsFetchListener heard(listener);
    const ByteString text = page_fetcher::fetch_text(robots_address, outcome, heard);
    RobotsRules rules;
    // Only a whole fetch is parsed. An incomplete one with status 400 to 499 other than 429 keeps
    // empty rules, and every other status throws.
    if (outcome.whole())
        rules = read_robots_rules(text, user_agent);
    else if (outcome.status < 400 || outcome.status >= 500 || outcome.status == 429)
        throw Failure("robots.txt could not be fetched", 0,
                      cp1251_to_utf8(robots_address) + ": " + outcome.fault
                          + "; --robots harvests nothing without it");
    // A site without a robots.txt (404 and the like) allows everything.
    Kept& kept = kept_[key];
    // The fetch time is stored with the rules so that later calls can age them; the returned
    // reference stays valid because std::map nodes do not move.
    kept = {std::move(rules), now};
    return kept.rules;
}

void SiteRobots::obey(const ByteString& address, const std::string& user_agent,
                      page_fetcher::FetchListener& listener, Clock::time_point now)
{
    const ByteString site = site_of(address);
    // An address without "://" has no site, so nothing is fetched or refused.
    if (site.empty())
        return;
    const RobotsRules& rules = rules_of(site, user_agent, listener, now);
    if (rules.crawl_delay)
        page_fetcher::set_wait_floor(*rules.crawl_delay);
    // The Crawl-delay is applied before this check, so it holds even when nothing is disallowed.
    if (rules.rules.empty())
        return;
    const auto refused = [site, rules](const ByteString& fetched) {
        if (!fetched.starts_with(site) || site_of(fetched) != site)
            return false;
        const ByteString path = fetched.substr(site.size());
        return !rules.allows(path.empty() ? ByteString("/") : path);
    };
    if (refused(address))
        throw Failure("the category page " + cp1251_to_utf8(address)
                      + " is disallowed by robots.txt");
    page_fetcher::refuse_addresses(refused, disallowed_fault);
}

} // namespace harvester
