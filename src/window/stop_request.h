#pragma once

#include <cstdint>

namespace harvester {

// The process-wide stop request: 0 clear, 1 set. Clear at program start; the window's first
// activation clears it, the stop button sets it, and a run reads it after every stored record.
extern std::uint8_t stop_requested;

} // namespace harvester
