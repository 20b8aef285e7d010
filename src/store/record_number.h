#pragma once

#include <cstdint>

namespace harvester {

// Record numbers are 32-bit counters: after 2147483647 comes -2147483648.
inline std::int32_t wrapping_increment(std::int32_t number)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
}

// The number a run starts with after a last row numbered `last` (0 for no row or no value):
// the next one, and 1 instead of 0.
inline std::int32_t number_after(std::int32_t last)
{
    const std::int32_t next = wrapping_increment(last);
    return next == 0 ? 1 : next;
}

} // namespace harvester
