#pragma once

#include <string>
#include <vector>

namespace harvester::testing {

// The records of a CSV text read strictly as RFC 4180 has it: every line ended by CR LF, a field
// either bare (no comma, quote, CR or LF in it) or in quotes with inner quotes doubled. Throws
// std::runtime_error, naming the byte offset, at anything else.
std::vector<std::vector<std::string>> read_csv(const std::string& text);

} // namespace harvester::testing
