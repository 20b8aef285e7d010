#include "window/error_text.h"

namespace harvester {

namespace {
constexpr unsigned char full_stop = 0x2E; // "."
}

std::string error_box_text(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > full_stop)
        return message + static_cast<char>(full_stop);
    return message;
}

} // namespace harvester
