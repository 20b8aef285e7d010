#include "text/cp1251.h"

namespace harvester {

// Placeholder until the conversion lands.
std::string cp1251_to_utf8(const ByteString& bytes) { return bytes; }
ByteString utf8_to_cp1251(const std::string& utf8) { return utf8; }

} // namespace harvester
