/*
 * Turns the fetcher's events into harvest-log lines, each starting with the subject and then the
 * address converted from Windows-1251 to UTF-8, and passes ticks and stop checks on to the host.
 */
#include "harvest/run_fetch_events.h"

#include "fetch/retry_policy.h"
#include "text/cp1251.h"

namespace harvester {

void RunFetchEvents::log(const ByteString& address, const std::string& what)
{
    log_.write_line(subject_() + " " + cp1251_to_utf8(address) + ": " + what);
}

void RunFetchEvents::attempt_failed(const ByteString& address, const std::string& what)
{
    log(address, what);
}

void RunFetchEvents::waiting(const ByteString& address, std::chrono::milliseconds wait)
{
    log(address, "waiting " + page_fetcher::seconds_text(wait));
}

void RunFetchEvents::stayed_incomplete(const ByteString& address, const std::string& what)
{
    log(address, "incomplete after the last attempt (" + what + ")");
    // The host only counts the fetch; the reason for it stays in the log line written just above.
    host_.fetch_incomplete();
}

void RunFetchEvents::site_paced(const std::string& line)
{
    log_.write_line(line);
}

void RunFetchEvents::wait_tick()
{
    // The host's queued input is handled first, then the optional tick set by on_ticks; without
    // one, only the host is served.
    host_.handle_waiting_input();
    if (tick_)
        tick_();
}

void RunFetchEvents::transfer_tick()
{
    host_.handle_input_during_transfer();
    if (tick_)
        tick_();
}

bool RunFetchEvents::stop_requested()
{
    return host_.stop_requested();
}

} // namespace harvester
