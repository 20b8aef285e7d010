/*
 * Holds the one definition of the stop flag the header declares.
 */
#include "window/stop_request.h"

namespace harvester {

std::uint8_t stop_requested = 0;

} // namespace harvester
