#pragma once

#include <cstdint>
#include <string>

namespace harvester {

// A counted sequence of Windows-1251 bytes; any byte, NUL included, may occur. Concatenation
// and equality are std::string's own. Positions count from 1; a missing marker is position 0,
// and the clamping rules below make the arithmetic on that 0 come out as the readers expect.
using ByteString = std::string;

std::int32_t length(const ByteString& s);

// Position of the leftmost occurrence of needle in s; 0 when absent, when needle or s is
// empty, or when needle is longer than s.
std::int32_t find(const ByteString& needle, const ByteString& s);

// As find, for occurrences that begin at position start or later. Callers pass start >= 1.
std::int32_t find_from(const ByteString& needle, const ByteString& s, std::int32_t start);

// count bytes from start; a start below 1 counts as 1 without shortening the count.
ByteString copy_of(const ByteString& s, std::int32_t start, std::int32_t count);

// Removes count bytes from start; a start below 1 removes nothing.
void erase(ByteString& s, std::int32_t start, std::int32_t count);

// Drops leading and trailing bytes 00..20; bytes from 21 up, 80..FF included, stay.
ByteString trim(const ByteString& s);

// The 32-bit integer s spells (blanks, sign, decimal or $/x/0x hexadecimal), else fallback.
std::int32_t to_int_or(const ByteString& s, std::int32_t fallback);

ByteString int_text(std::int32_t n);

ByteString repeat_char(char c, std::int32_t n);

// True when s is not empty and begins with c.
bool first_byte_is(const ByteString& s, char c);

} // namespace harvester
