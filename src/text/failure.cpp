/*
 * Builds the texts that Failure carries: the list-index message, a detail read back through
 * dynamic_cast, and the system's errno text trimmed so it can be put into a sentence.
 */
#include "text/failure.h"

#include <cstring>

namespace harvester {

void fail_index(int index)
{
    throw Failure("List index out of bounds (" + std::to_string(index) + ")");
}

std::string failure_detail(const std::exception& failure)
{
    const auto* own = dynamic_cast<const Failure*>(&failure);
    return own != nullptr ? own->detail() : std::string();
}

std::string system_error_text(int error)
{
    std::string text = std::strerror(error);
    // Drops trailing blanks, controls and full stops, one byte at a time.
    while (!text.empty()) {
        const unsigned char last = static_cast<unsigned char>(text.back());
        if (last > 0x20 && last != '.')
            break;
        text.pop_back();
    }
    return text;
}

} // namespace harvester
