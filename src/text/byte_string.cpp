/*
 * Implements the 1-based position helpers over plain std::string bytes, where 0 means "not found",
 * together with decimal and hexadecimal parsing into 32 bits. find_from does the searching;
 * copy_of and erase clamp their inputs, so a caller that adds or subtracts on a 0 position gets an
 * empty or shortened result instead of an exception.
 */
#include "text/byte_string.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace harvester {

std::int32_t length(const ByteString& s)
{
    return static_cast<std::int32_t>(s.size());
}

std::int32_t find(const ByteString& needle, const ByteString& s)
{
    return find_from(needle, s, 1);
}

std::int32_t find_from(const ByteString& needle, const ByteString& s, std::int32_t start)
{
    if (needle.empty() || s.empty() || start < 1)
        return 0;
    // Worked in 64 bits so a needle longer than s gives a last start of 0 or below: s of 5 bytes
    // and needle of 2 give 4, so start 5 returns 0.
    const std::int64_t last_start = std::int64_t(length(s)) - length(needle) + 1;
    if (start > last_start)
        return 0;
    // glibc's memmem is a two-way search: linear in the worst case, fast on pages.
    const char* from = s.data() + (start - 1);
    const void* hit = memmem(from, s.size() - (start - 1), needle.data(), needle.size());
    if (hit == nullptr)
        return 0;
    // Turns the 0-based offset into a 1-based position: a hit on the first byte gives 1.
    return static_cast<std::int32_t>(static_cast<const char*>(hit) - s.data()) + 1;
}

ByteString copy_of(const ByteString& s, std::int32_t start, std::int32_t count)
{
    // copy_of(s, 0, 3) thus gives the first three bytes; substr itself cuts a count that runs past
    // the end.
    if (start < 1)
        start = 1;
    if (s.empty() || start > length(s) || count <= 0)
        return {};
    return s.substr(std::size_t(start - 1), std::size_t(count));
}

void erase(ByteString& s, std::int32_t start, std::int32_t count)
{
    if (s.empty() || start < 1 || start > length(s) || count <= 0)
        return;
    // A count past the end is cut by std::string::erase, so erase(s, 4, 100) on 5 bytes leaves 3.
    s.erase(std::size_t(start - 1), std::size_t(count));
}

ByteString trim(const ByteString& s)
{
    // Compared as unsigned, so bytes 80..FF are not read as negative chars and stripped.
    auto is_space_or_control = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    std::size_t first = 0;
    std::size_t end = s.size();
    while (first < end && is_space_or_control(s[first]))
        ++first;
    while (end > first && is_space_or_control(s[end - 1]))
        --end;
    return s.substr(first, end - first);
}

namespace {

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::int32_t to_int_or(const ByteString& s, std::int32_t fallback)
{
    // The first NUL ends the text.
    const std::size_t end = std::min(s.size(), s.find('\0'));
    std::size_t i = 0;
    while (i < end && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < end && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // A sign or blanks with nothing after them give the fallback.
    if (i >= end)
        return fallback;

    bool hexadecimal = false;
    // "$1F", "x1F" and "0x1F" are all hexadecimal; a lone "0" stays decimal because nothing
    // follows it.
    if (s[i] == '$' || s[i] == 'x' || s[i] == 'X') {
        hexadecimal = true;
        ++i;
    } else if (s[i] == '0' && i + 1 < end && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hexadecimal = true;
        i += 2;
    }
    // "$" or "0x" with no digits gives the fallback.
    if (i >= end)
        return fallback;

    std::uint64_t value = 0;
    if (hexadecimal) {
        for (; i < end; ++i) {
            const int digit = hex_digit_value(s[i]);
            if (digit < 0)
                return fallback;
            value = value * 16 + std::uint64_t(digit);
            // Checked after every digit, so the value never passes 33 bits; "$FFFFFFFF" is
            // accepted and comes out as -1.
            if (value > 0xFFFFFFFFull)
                return fallback;
        }
        // A 32-bit two's-complement pattern; a minus negates it modulo 2^32.
        std::uint32_t pattern = static_cast<std::uint32_t>(value);
        if (negative)
            pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }

    // One more is allowed when negative: "-2147483648" parses, "2147483648" gives the fallback.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    for (; i < end; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return fallback;
        value = value * 10 + std::uint64_t(s[i] - '0');
        if (value > limit)
            return fallback;
    }
    // Negated in 64 bits, so 2147483648 becomes -2147483648 before narrowing instead of
    // overflowing an int32.
    const std::int64_t signed_value = negative ? -std::int64_t(value) : std::int64_t(value);
    return static_cast<std::int32_t>(signed_value);
}

ByteString int_text(std::int32_t n)
{
    return std::to_string(n);
}

ByteString repeat_char(char c, std::int32_t n)
{
    if (n <= 0)
        return {};
    return ByteString(std::size_t(n), c);
}

bool first_byte_is(const ByteString& s, char c)
{
    return !s.empty() && s.front() == c;
}

} // namespace harvester
