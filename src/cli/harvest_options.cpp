#include "cli/harvest_options.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>

namespace harvester {

std::string database_of(const CommandLine& command)
{
    if (!command.database.empty())
        return command.database;
    const char* variable = std::getenv("HARVESTER_DATABASE");
    return variable != nullptr ? variable : "";
}

HarvestSettings harvest_settings(const CommandLine& command)
{
    HarvestSettings settings;
    settings.log = HarvestLog(command.log_file);
    page_fetcher::RetryPolicy& retries = settings.fetch.retries;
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
    settings.fetch.connections = command.connections.value_or(1);
    const PoliteOptions& polite = command.polite;
    // Asked to go gently, a harvest also holds back after an answer that ends a fetch.
    settings.fetch.politeness = {polite.wait.value_or(std::chrono::milliseconds(0)),
                                 polite.random_wait, polite.limit_rate.value_or(0),
                                 polite.wait || polite.random_wait || polite.limit_rate
                                     || polite.robots};
    if (!polite.user_agent.empty())
        settings.fetch.user_agent = polite.user_agent;
    if (polite.robots)
        settings.robots = std::make_shared<SiteRobots>();
    settings.all_pages = command.all_pages;
    settings.update = command.update;
    if (command.max_pages)
        settings.max_pages = *command.max_pages;
    settings.database = database_of(command);
    // Into a database shared with other harvesters, a category's rows are committed together,
    // at its end or a stop, so that its records take consecutive numbers however the
    // harvesters interleave.
    if (!settings.database.empty())
        settings.commits = {std::numeric_limits<std::size_t>::max(), std::chrono::hours(24 * 365)};
    return settings;
}

} // namespace harvester
