#pragma once

#include "fetch/page_fetcher.h"
#include "harvest/harvest_log.h"
#include "harvest/run_host.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace harvester {

// A run's ear for the fetcher: the faults of its fetches go to the harvest log under the
// record they are for, and while a fetch waits to try again the host handles its input.
class RunFetchEvents : public page_fetcher::FetchListener {
public:
    // `number` gives the record the fetch is for.
    RunFetchEvents(RunHost& host, HarvestLog log, std::function<std::int32_t()> number)
        : host_(host), log_(std::move(log)), number_(std::move(number))
    {
    }

    void attempt_failed(const ByteString& address, const std::string& what) override;
    void waiting(const ByteString& address, std::chrono::milliseconds wait) override;
    void stayed_incomplete(const ByteString& address, const std::string& what) override;
    void wait_tick() override;

private:
    void log(const ByteString& address, const std::string& what);

    RunHost& host_;
    HarvestLog log_;
    std::function<std::int32_t()> number_;
};

} // namespace harvester
