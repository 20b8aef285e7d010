// to_int_or over arbitrary bytes against a reading of its own: blanks, one optional sign,
// then decimal digits or a hexadecimal prefix ($, x, X, 0x, 0X) with hexadecimal digits, and
// nothing else up to the end or the first NUL. The values are worked out in 64 bits.

#include "check.h"
#include "text/byte_string.h"

#include <cstdint>
#include <optional>
#include <string>

using harvester::ByteString;

namespace {

int digit_value(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// The value of a run of digits in base 10 or 16; none when a byte is not such a digit or
// when more digits than any 32-bit value needs remain after the leading zeros.
std::optional<std::int64_t> digits_value(const ByteString& digits, int base)
{
    if (digits.empty())
        return std::nullopt;
    std::size_t first = 0;
    while (first < digits.size() && digits[first] == '0')
        ++first;
    std::int64_t value = 0;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        const int digit = digit_value(digits[k], base);
        if (digit < 0)
            return std::nullopt;
        if (k >= first && digits.size() - first > (base == 16 ? 8u : 10u))
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

std::optional<std::int32_t> spelled_integer(const ByteString& bytes)
{
    const ByteString s = bytes.substr(0, bytes.find('\0'));
    std::size_t at = s.find_first_not_of(' ');
    if (at == ByteString::npos)
        return std::nullopt;
    bool negative = false;
    if (s[at] == '+' || s[at] == '-')
        negative = s[at++] == '-';
    const ByteString number = s.substr(at);

    std::size_t prefix = 0;
    if (number.size() >= 1 && (number[0] == '$' || number[0] == 'x' || number[0] == 'X'))
        prefix = 1;
    else if (number.size() >= 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X'))
        prefix = 2;

    if (prefix > 0) {
        const auto value = digits_value(number.substr(prefix), 16);
        if (!value)
            return std::nullopt;
        // A 32-bit pattern; the minus works modulo 2 to the 32.
        const std::int64_t pattern =
            (negative ? (std::int64_t(1) << 32) - *value : *value) & 0xFFFFFFFF;
        return std::int32_t(pattern >= 0x80000000 ? pattern - (std::int64_t(1) << 32) : pattern);
    }
    const auto value = digits_value(number, 10);
    if (!value)
        return std::nullopt;
    const std::int64_t signed_value = negative ? -*value : *value;
    if (signed_value < -2147483648LL || signed_value > 2147483647LL)
        return std::nullopt;
    return std::int32_t(signed_value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const ByteString s(reinterpret_cast<const char*>(bytes), size);
    const std::optional<std::int32_t> expected = spelled_integer(s);

    // Two fallbacks tell a fallback apart from a value that happens to equal it.
    const std::int32_t with_seven = harvester::to_int_or(s, 7);
    const std::int32_t with_minus_nine = harvester::to_int_or(s, -9);
    if (expected) {
        FUZZ_CHECK(with_seven == *expected);
        FUZZ_CHECK(with_minus_nine == *expected);
    } else {
        FUZZ_CHECK(with_seven == 7);
        FUZZ_CHECK(with_minus_nine == -9);
    }

    // Whatever int_text writes reads back as the same value.
    std::int32_t n = 0;
    for (std::size_t k = 0; k < size && k < 4; ++k)
        n = std::int32_t(std::uint32_t(n) << 8 | bytes[k]);
    FUZZ_CHECK(harvester::to_int_or(harvester::int_text(n), n ^ 1) == n);
    FUZZ_CHECK(harvester::int_text(n) == std::to_string(n));
    return 0;
}
