/*
 * Turns a parsed CommandLine into HarvestSettings. Each fetch option replaces the value
 * HarvestSettings starts with only when it was given. The politeness options decide both whether
 * the fetcher holds back and whether robots.txt is read. The database comes from --database or the
 * environment, and the lease of a shared batch line is read only from the environment.
 */
#include "cli/harvest_options.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>

namespace harvester {

std::string database_of(const CommandLine& command)
{
    // --database takes precedence over HARVESTER_DATABASE, and an unset variable gives the empty
    // string, which callers treat as zevaro.mdb.
    if (!command.database.empty())
        return command.database;
    const char* variable = std::getenv("HARVESTER_DATABASE");
    return variable != nullptr ? variable : "";
}

namespace {

// The lease of a shared batch's line: 30 s, or fewer seconds (1 to 30) in
// HARVESTER_LEASE_SECONDS, which the tests set to see a lease run out soon.
std::chrono::milliseconds line_lease_of_environment()
{
    const char* variable = std::getenv("HARVESTER_LEASE_SECONDS");
    // strtol gives 0 for text that does not start with a number and stops at the first non-digit,
    // so "abc" becomes 0 and "5s" becomes 5. Then 0, negatives and anything over 30 all fall back
    // to 30 s.
    const long seconds = variable != nullptr ? std::strtol(variable, nullptr, 10) : 0;
    return std::chrono::seconds(seconds >= 1 && seconds <= 30 ? seconds : 30);
}

} // namespace

HarvestSettings harvest_settings(const CommandLine& command)
{
    HarvestSettings settings;
    settings.log = HarvestLog(command.log_file);
    page_fetcher::RetryPolicy& retries = settings.fetch.retries;
    // An option left out keeps whatever HarvestSettings already holds, so only options actually
    // typed change the policy.
    if (command.retries)
        retries.retries = *command.retries;
    if (command.retry_wait)
        retries.first_wait = *command.retry_wait;

    page_fetcher::Timeouts& timeouts = settings.fetch.timeouts;
    if (command.connect_timeout)
        timeouts.connect = *command.connect_timeout;
    if (command.timeout)
        timeouts.receive_idle = *command.timeout;
    if (command.max_time)
        timeouts.whole_attempt = *command.max_time;
    if (command.max_size)
        settings.fetch.max_size = *command.max_size;
    // Without --connections the fetcher uses a single connection.
    settings.fetch.connections = command.connections.value_or(1);
    // The fourth field is true when any politeness option is given, so --robots alone turns
    // holding back on, with a zero wait and no rate limit.
    const PoliteOptions& polite = command.polite;
    // Asked to go gently, a harvest also holds back after an answer that ends a fetch.
    settings.fetch.politeness = {polite.wait.value_or(std::chrono::milliseconds(0)),
                                 polite.random_wait, polite.limit_rate.value_or(0),
                                 polite.wait || polite.random_wait || polite.limit_rate
                                     || polite.robots};
    if (!polite.user_agent.empty())
        settings.fetch.user_agent = polite.user_agent;
    // A SiteRobots object is made only with --robots; otherwise settings.robots stays as
    // HarvestSettings leaves it.
    if (polite.robots)
        settings.robots = std::make_shared<SiteRobots>();
    settings.all_pages = command.all_pages;
    // --refresh implies an update, so a refresh always has update set to true as well.
    settings.update = command.update || command.refresh;
    settings.refresh = command.refresh;
    if (command.max_pages)
        settings.max_pages = *command.max_pages;
    settings.database = database_of(command);
    settings.line_lease = line_lease_of_environment();
    return settings;
}

} // namespace harvester
