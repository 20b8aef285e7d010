/*
 * Builds the error box text: a full stop decided by the last byte's value, then any detail.
 */
#include "window/error_text.h"

namespace harvester {

namespace {
constexpr unsigned char full_stop = 0x2E; // "."
}

std::string error_box_text(const std::string& message)
{
    // The comparison is done on the unsigned byte, so UTF-8 bytes of 80 and above count as above
    // the full stop.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > full_stop)
        return message + static_cast<char>(full_stop);
    return message;
}

std::string error_box_text(const std::string& message, const std::string& detail)
{
    // With no detail, no line break is added.
    if (detail.empty())
        return error_box_text(message);
    return error_box_text(message) + "\n" + detail;
}

} // namespace harvester
