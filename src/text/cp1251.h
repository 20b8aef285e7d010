#pragma once

#include "text/byte_string.h"

#include <string>

namespace harvester {

// Windows-1251 bytes to UTF-8, losslessly: every byte 01..FF maps to one character, the byte
// 98 (unassigned in Windows-1251) to U+0098, so that utf8_to_cp1251 gives the bytes back.
// The byte 00 maps to U+0000 and back like any other.
std::string cp1251_to_utf8(const ByteString& bytes);

// UTF-8 to Windows-1251; a character that Windows-1251 cannot hold becomes "?", and so does
// each ill-formed piece of UTF-8 (one "?" per maximal ill-formed subsequence).
ByteString utf8_to_cp1251(const std::string& utf8);

} // namespace harvester
