#include "cli/harvest_options.h"

#include <cstdlib>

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
    settings.all_pages = command.all_pages;
    settings.update = command.update;
    if (command.max_pages)
        settings.max_pages = *command.max_pages;
    settings.database = database_of(command);
    return settings;
}

} // namespace harvester
