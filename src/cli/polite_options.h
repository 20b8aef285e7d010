#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace harvester {

// How gently a harvest asks the site: --wait S (with --random-wait), --limit-rate RATE,
// --robots and --user-agent TEXT. Without them the harvest asks as it always did.
struct PoliteOptions {
    std::optional<std::chrono::milliseconds> wait;
    bool random_wait = false;
    std::optional<std::int64_t> limit_rate; // bytes a second
    bool robots = false;
    std::string user_agent; // empty for the program's own
};

// Takes `argument` when it is one of the options of PoliteOptions into `options`, its value,
// where it has one, from `value_of(long name)`; false for any other argument. A value it cannot
// take leaves its usage message in `error`.
bool take_polite_option(
    const std::string& argument,
    const std::function<std::optional<std::string>(const std::string&)>& value_of,
    PoliteOptions& options, std::string& error);

// "250K", "1M", "700": a rate as --limit-rate takes it, in the shortest such form.
std::string rate_text(std::int64_t bytes);

} // namespace harvester
