#pragma once

#include "fetch/page_fetcher.h"
#include "harvest/harvest_log.h"
#include "harvest/run_host.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace harvester {

// A run's ear for the fetcher: the faults of its fetches go to the harvest log under what they
// are for ("record 12", "the listing page"), a fetch that did not come whole is counted by the
// host, while a fetch waits to try again or a slow transfer goes on the host handles its input,
// and the host's stop request ends the retries and cuts a transfer that goes on too long. Which
// records stayed incomplete the run counts as it stores them.
class RunFetchEvents : public page_fetcher::FetchListener {
public:
    // `subject` names what the fetch is for.
    RunFetchEvents(RunHost& host, HarvestLog log, std::function<std::string()> subject)
        : host_(host), log_(std::move(log)), subject_(std::move(subject))
    {
    }

    // "record 12"
    static std::string record(std::int32_t number) { return "record " + std::to_string(number); }

    void attempt_failed(const ByteString& address, const std::string& what) override;
    void waiting(const ByteString& address, std::chrono::milliseconds wait) override;
    void stayed_incomplete(const ByteString& address, const std::string& what) override;
    void wait_tick() override;
    void site_paced(const std::string& line) override;
    void transfer_tick() override;
    bool stop_requested() override;
    // Also called while a fetch waits, after the host handled its input.
    void on_ticks(std::function<void()> tick) { tick_ = std::move(tick); }

private:
    void log(const ByteString& address, const std::string& what);

    RunHost& host_;
    HarvestLog log_;
    std::function<std::string()> subject_;
    std::function<void()> tick_;
};

} // namespace harvester
