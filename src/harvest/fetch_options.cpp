/*
 * Passes the command line's retry, time-out and connection options to the page fetcher and names
 * the harvest log's file. An option not given leaves the fetcher's own default, and the connection
 * count falls back to one.
 */
#include "harvest/fetch_options.h"

#include "fetch/page_fetcher.h"
#include "harvest/harvest_log.h"

namespace harvester {

void apply_fetch_options(const CommandLine& command)
{
    page_fetcher::RetryPolicy policy;
    if (command.retries)
        policy.retries = *command.retries;
    if (command.retry_wait)
        policy.first_wait = *command.retry_wait;
    page_fetcher::set_retry_policy(policy);

    page_fetcher::Timeouts timeouts;
    if (command.connect_timeout)
        timeouts.connect = *command.connect_timeout;
    if (command.timeout)
        timeouts.receive_idle = *command.timeout;
    page_fetcher::set_timeouts(timeouts);
    page_fetcher::set_connections(command.connections.value_or(1));

    harvest_log::set_file(command.log_file);
}

} // namespace harvester
