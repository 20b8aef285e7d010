/*
 * Parses the politeness options (--wait, --random-wait, --limit-rate, --robots and --user-agent)
 * into PoliteOptions, and formats a byte rate back into text with K or M. A bad value is reported
 * through `error` instead of an exception. take_polite_option returns true for any of these
 * options, whether its value was good or bad, so the caller knows the argument was consumed. It
 * gets each value by calling value_of with the bare option name.
 */
#include "cli/polite_options.h"

#include <charconv>

namespace harvester {

namespace {

// A decimal number of 0 or more ("2", "0.25"); none for anything else.
std::optional<double> decimal_of(const std::string& text)
{
    // Only digits and dots get through, so signs, exponents, spaces, "inf" and "nan" are rejected
    // before from_chars runs. from_chars then rejects text such as "1.2.3" because it does not
    // consume the whole string.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Bytes a second, with K or M for KiB or MiB ("200K", "1.5M"); from 1 byte to 1 GiB.
std::optional<std::int64_t> rate_of(std::string text)
{
    // For example, "1.5M" gives a unit of 1048576 and a value of 1.5, so 1572864 bytes, and "200k"
    // gives 204800.
    double unit = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k'))
        unit = 1024;
    else if (!text.empty() && (text.back() == 'M' || text.back() == 'm'))
        unit = 1024 * 1024;
    if (unit > 1)
        text.pop_back();
    const std::optional<double> value = decimal_of(text);
    // A rate below 1 byte is rejected, such as "0" or "0.5", while "0.5K" gives 512 and passes. A
    // rate above 1 GiB is rejected too.
    if (!value || *value * unit < 1 || *value * unit > 1024.0 * 1024 * 1024)
        return std::nullopt;
    // The result is rounded to the nearest byte, so "0.001K", which is 1.024, becomes 1.
    return static_cast<std::int64_t>(*value * unit + 0.5);
}

} // namespace

bool take_polite_option(
    const std::string& argument,
    const std::function<std::optional<std::string>(const std::string&)>& value_of,
    PoliteOptions& options, std::string& error)
{
    // The name is the part before any '=', so "--wait=2" and "--wait" both match, while the two
    // flags without values must match exactly.
    const std::string name = argument.substr(0, argument.find('='));
    if (argument == "--random-wait" || argument == "--robots") {
        (argument == "--robots" ? options.robots : options.random_wait) = true;
        return true;
    }
    if (name == "--wait") {
        const std::optional<std::string> value = value_of(name);
        const std::optional<double> seconds = value ? decimal_of(*value) : std::nullopt;
        // The wait is capped at one day and 0 is accepted. It is rounded to the nearest
        // millisecond, so "0.25" gives 250 ms.
        if (!seconds || *seconds > 86400)
            error = "option '--wait' needs seconds, such as 2 or 0.5";
        else
            options.wait = std::chrono::milliseconds(static_cast<long long>(*seconds * 1000 + 0.5));
        return true;
    }
    if (name == "--limit-rate") {
        const std::optional<std::string> value = value_of(name);
        // The assignment stores rate_of's result even when it is empty, so a bad value leaves
        // limit_rate unset, even if an earlier --limit-rate had set it.
        if (!value || !(options.limit_rate = rate_of(*value)))
            error = "option '--limit-rate' needs bytes a second, such as 200K or 1M";
        return true;
    }
    if (name == "--user-agent") {
        const std::optional<std::string> value = value_of(name);
        // A line break would end the header and begin another.
        if (!value || value->empty() || value->find_first_of("\r\n") != std::string::npos)
            error = "option '--user-agent' needs a text of one line";
        else
            options.user_agent = *value;
        return true;
    }
    // Any other argument is not a politeness option, and `error` is left untouched.
    return false;
}

std::string rate_text(std::int64_t bytes)
{
    // Uses the largest unit that divides the rate exactly: 1048576 gives "1M", 204800 gives
    // "200K", 1572864 gives "1536K", and 1000 stays "1000".
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + "M";
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + "K";
    return std::to_string(bytes);
}

} // namespace harvester
