// find, find_from, copy_of, erase, trim and first_byte_is on arbitrary strings and
// arguments, each compared with a naive reference written with 64-bit position arithmetic.

#include "check.h"
#include "text/byte_string.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

using harvester::ByteString;

namespace {

// Positions near the string's edges, where the clamping rules matter, and now and then
// anything at all (the extremes of 32 bits included).
std::int32_t position_near(FuzzedDataProvider& data, std::int64_t length)
{
    // Picks a value from 0 to 3: 0 gives any 32-bit value, 1 gives an extreme or boundary value,
    // and 2 or 3 give a value from -3 to length + 3. Half the picks therefore land on or just past
    // the string's edges.
    switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return data.ConsumeIntegral<std::int32_t>();
    case 1:
        return data.PickValueInArray({std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(), std::int32_t(0),
                                      std::int32_t(-1), std::int32_t(1)});
    default:
        // The range is worked out in 64 bits so that length + 3 is exact. For a string of 10 bytes
        // the pick lies in -3..13.
        return static_cast<std::int32_t>(data.ConsumeIntegralInRange<std::int64_t>(-3, length + 3));
    }
}

// Compares needle with s from the 1-based position. The caller must keep position - 1 +
// needle.size() within s.size(), which naive_find_from does by stopping at last.
bool occurs_at(const ByteString& needle, const ByteString& s, std::int64_t position)
{
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (s[std::size_t(position - 1) + k] != needle[k])
            return false;
    return true;
}

std::int32_t naive_find_from(const ByteString& needle, const ByteString& s, std::int64_t start)
{
    // Positions count from 1, so 0 means not found. An empty needle is never found, and nothing is
    // found in an empty s.
    if (needle.empty() || s.empty())
        return 0;
    // last is the greatest 1-based position where the needle still fits. For s of 5 bytes and a
    // needle of 2, last is 4. A start past last, or a needle longer than s, runs no loop and gives
    // 0.
    const std::int64_t last = std::int64_t(s.size()) - std::int64_t(needle.size()) + 1;
    for (std::int64_t position = start; position <= last; ++position)
        if (occurs_at(needle, s, position))
            return std::int32_t(position);
    return 0;
}

ByteString naive_copy_of(const ByteString& s, std::int64_t start, std::int64_t count)
{
    const std::int64_t length = std::int64_t(s.size());
    // A start below 1 is lifted to 1 without shortening count. So start -2 and count 5 on
    // "abcdefg" expect "abcde". A count of 0 or less, or a start past the end, expects an empty
    // copy.
    start = std::max<std::int64_t>(start, 1);
    ByteString copy;
    for (std::int64_t position = start; position < start + count && position <= length; ++position)
        copy += s[std::size_t(position - 1)];
    return copy;
}

ByteString naive_erase(const ByteString& s, std::int64_t start, std::int64_t count)
{
    // Otherwise the bytes at positions start to start + count - 1 go, and any part of that run
    // past the end is ignored. Start 3 and count 2 on "abcdef" keep "abef".
    if (start < 1 || count <= 0)
        return s;
    ByteString kept;
    for (std::int64_t position = 1; position <= std::int64_t(s.size()); ++position)
        if (position < start || position >= start + count)
            kept += s[std::size_t(position - 1)];
    return kept;
}

bool removed_by_trim(char c)
{
    // Every byte from 0x00 to 0x20 is trimmed. The unsigned cast keeps bytes above 0x7F from
    // comparing as negative and being trimmed.
    return static_cast<unsigned char>(c) <= 0x20;
}

ByteString naive_trim(ByteString s)
{
    while (!s.empty() && removed_by_trim(s.front()))
        s.erase(0, 1);
    while (!s.empty() && removed_by_trim(s.back()))
        s.pop_back();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    // The needle is at most 16 bytes so that it has a fair chance of occurring in s.
    const ByteString needle = data.ConsumeRandomLengthString(16);
    const ByteString s = data.ConsumeRandomLengthString();
    const std::int64_t length = std::int64_t(s.size());
    const std::int32_t start = position_near(data, length);
    const std::int32_t count = position_near(data, length);

    // length must count every byte, NULs included.
    FUZZ_CHECK(harvester::length(s) == length);

    const std::int32_t found = harvester::find(needle, s);
    FUZZ_CHECK(found == naive_find_from(needle, s, 1));
    // A reported position must be a real match, not merely agree with the reference.
    FUZZ_CHECK(found == 0 || occurs_at(needle, s, found));

    // Callers pass a start of at least 1 and a needle that is not empty; other arguments
    // only have to come back without harm.
    const std::int32_t found_from = harvester::find_from(needle, s, start);
    if (start >= 1 && !needle.empty()) {
        FUZZ_CHECK(found_from == naive_find_from(needle, s, start));
        // A start of 1 must give the same answer as find.
        if (start == 1)
            FUZZ_CHECK(found_from == found);
    }

    FUZZ_CHECK(harvester::copy_of(s, start, count) == naive_copy_of(s, start, count));

    // erase works in place, so a copy is erased and s stays whole for the reference.
    ByteString erased = s;
    harvester::erase(erased, start, count);
    FUZZ_CHECK(erased == naive_erase(s, start, count));

    FUZZ_CHECK(harvester::trim(s) == naive_trim(s));

    if (!s.empty()) {
        FUZZ_CHECK(harvester::first_byte_is(s, s.front()));
        // Flipping the lowest bit always gives a different byte, so this call must answer false.
        FUZZ_CHECK(!harvester::first_byte_is(s, char(s.front() ^ 1)));
    } else {
        // An empty string starts with no byte at all, not even NUL.
        FUZZ_CHECK(!harvester::first_byte_is(s, needle.empty() ? '\0' : needle.front()));
    }

    const char c = data.ConsumeIntegral<char>();
    // n reaches down to -3; a negative n must give an empty string, as the max(n, 0) in the
    // expected value requires.
    const std::int32_t n = data.ConsumeIntegralInRange<std::int32_t>(-3, 300);
    FUZZ_CHECK(harvester::repeat_char(c, n) == ByteString(std::size_t(std::max(n, 0)), c));
    return 0;
}
