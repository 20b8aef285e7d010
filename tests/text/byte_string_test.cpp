/*
 * Tests the ByteString helpers through tables of cases, each row named so that a failure shows
 * which one. The rows pin down 1-based positions, the clamping of starts and counts that fall
 * outside the string, and find giving 0 when it finds nothing. Other rows cover which bytes trim
 * drops and how to_int_or reads decimal and hexadecimal text. The last test replays the readers'
 * marker-cutting patterns to show what each gives when the marker is missing.
 */
#include "text/byte_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace harvester;
using namespace std::string_literals;

namespace {

// Six bytes at positions 1 to 6, shared by the copy, erase and find tables.
const ByteString abcdef = "abcdef";

struct CopyCase {
    const char* row;
    std::int32_t start;
    std::int32_t count;
    ByteString expected;
};

struct EraseCase {
    const char* row;
    ByteString s;
    std::int32_t start;
    std::int32_t count;
    ByteString expected;
};

// For rows with start 0, the loop also checks find_from from 1 against the same expected value.
struct FindCase {
    const char* row;
    ByteString needle;
    ByteString s;
    std::int32_t start; // 0: plain find
    std::int32_t expected;
};

struct TextCase {
    const char* row;
    ByteString s;
    ByteString expected;
};

struct IntCase {
    const char* row;
    ByteString s;
    std::int32_t expected;
};

} // namespace

// From the rows, a start below 1 counts as 1 without shortening the count: from -5 for 3 gives
// "abc", as from 1 would. A count running past the end takes the rest. The largest-count and
// smallest-start rows expect the same clamped results, so start and count may not be summed in 32
// bits.
TEST(ByteString, CopyOfClampsStartAndCount)
{
    const std::vector<CopyCase> cases = {
        {"from 0 for 3 keeps the count", 0, 3, "abc"},
        {"from -5 for 3", -5, 3, "abc"},
        {"from 5 for 10 takes the rest", 5, 10, "ef"},
        {"from 6 for 1", 6, 1, "f"},
        {"from 7 for 1 is past the end", 7, 1, ""},
        {"from 3 for 0", 3, 0, ""},
        {"from 3 for -1", 3, -1, ""},
        {"from 1 for the whole length", 1, 6, "abcdef"},
        {"from 1 for the largest count", 1, 2147483647, "abcdef"},
        {"from the smallest start", -2147483647 - 1, 2, "ab"},
    };
    for (const CopyCase& c : cases) {
        EXPECT_EQ(copy_of(abcdef, c.start, c.count), c.expected) << "row: " << c.row;
    }
    // An empty source gives an empty copy for any start.
    EXPECT_EQ(copy_of("", 1, 5), "");
    EXPECT_EQ(copy_of("", -3, 5), "");
}

// Unlike copy_of, erase removes nothing when the start is below 1: from 0 for 2 and from -1 for 3
// leave all six bytes. From 2 for 3 removes "bcd", positions 2 to 4, and leaves "aef".
TEST(ByteString, EraseRemovesOnlyWithinTheString)
{
    const std::vector<EraseCase> cases = {
        {"from 0 for 2 removes nothing", abcdef, 0, 2, "abcdef"},
        {"from -1 for 3 removes nothing", abcdef, -1, 3, "abcdef"},
        {"from 5 for 10 removes the rest", abcdef, 5, 10, "abcd"},
        {"from 6 for 1", abcdef, 6, 1, "abcde"},
        {"from 7 for 1 is past the end", abcdef, 7, 1, "abcdef"},
        {"from 2 for 0", abcdef, 2, 0, "abcdef"},
        {"from 2 for -1", abcdef, 2, -1, "abcdef"},
        {"from 2 for 3 closes up", abcdef, 2, 3, "aef"},
        {"from 1 for the largest count", abcdef, 1, 2147483647, ""},
        {"the empty string", "", 1, 3, ""},
        {"a NUL byte is removed like any other", "a\0bc"s, 2, 1, "abc"},
    };
    for (const EraseCase& c : cases) {
        // erase works in place, so each row gets its own copy of the input.
        ByteString s = c.s;
        erase(s, c.start, c.count);
        EXPECT_EQ(s, c.expected) << "row: " << c.row;
    }
}

// Positions are 1-based and 0 means not found; an empty needle also gives 0, not 1. find_from
// includes the start itself: "'" in "a'b'c" from 2 is 2. A start where the needle just fits (5 for
// "ef") finds it, and one place later gives 0.
TEST(ByteString, FindGivesTheLeftmostPositionOrZero)
{
    const std::vector<FindCase> cases = {
        {"needle longer than s", "abcdefg", abcdef, 0, 0},
        {"empty needle", "", abcdef, 0, 0},
        {"empty s", "a", "", 0, 0},
        {"absent needle", "x", abcdef, 0, 0},
        {"leftmost of overlapping occurrences", "aa", "baaa", 0, 2},
        {"at position 1", "abc", abcdef, 0, 1},
        {"at the very end", "ef", abcdef, 0, 5},
        {"the whole string", abcdef, abcdef, 0, 1},
        {"past a NUL byte", "b", "a\0b"s, 0, 3},
        {"case-sensitive", "A", abcdef, 0, 0},
        {"Windows-1251 bytes", "\xC3\xE4\xE5", "x \xC3\xE4\xE5 y", 0, 3}, // "Где"
        {"quote from 3", "'", "a'b'c", 3, 4},
        {"quote from 5", "'", "a'b'c", 5, 0},
        {"quote from 2, where it stands", "'", "a'b'c", 2, 2},
        {"from 1 as plain find", "aa", "baaa", 1, 2},
        {"from the last place it fits", "ef", abcdef, 5, 5},
        {"from one place after it fits", "ef", abcdef, 6, 0},
        {"from far past the end", "f", abcdef, 100, 0},
    };
    for (const FindCase& c : cases) {
        const std::int32_t got =
            c.start == 0 ? find(c.needle, c.s) : find_from(c.needle, c.s, c.start);
        EXPECT_EQ(got, c.expected) << "row: " << c.row;
        // Every plain-find row must give the same answer from 1, which ties find to find_from.
        if (c.start == 0) {
            EXPECT_EQ(find_from(c.needle, c.s, 1), c.expected) << "row, from 1: " << c.row;
        }
    }
}

// The rows show that trim drops bytes 0x00 to 0x20 at both ends only: 0x21 "!", 0x7F and 0xA0
// stay, and so do the blanks between other bytes.
TEST(ByteString, TrimDropsOnlyBytesUpToBlank)
{
    const std::vector<TextCase> cases = {
        {"blank, TAB, abc, blank, CR, LF", " \tabc \r\n", "abc"},
        {"no-break spaces stay", "\xA0x\xA0", "\xA0x\xA0"},
        {"three blanks", "   ", ""},
        {"empty", "", ""},
        {"NUL and control bytes", "\0\x01\x1F"s + "a" + "\x7F\0"s, "a\x7F"},
        {"inner blanks stay", "  a \t b  ", "a \t b"},
        {"byte 21 stays", "!a!", "!a!"},
        {"Cyrillic stays", " \xC8\xEC\xFF ", "\xC8\xEC\xFF"}, // "Имя"
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(trim(c.s), c.expected) << "row: " << c.row;
    }
}

// The smallest value checks that int_text handles -2147483648, whose negation does not fit in 32
// bits. In the padding rows 8 - 9 = -1, and repeat_char gives an empty string for a negative
// count.
TEST(ByteString, IntTextAndRepeatChar)
{
    const std::vector<TextCase> cases = {
        {"int_text 0", int_text(0), "0"},
        {"int_text -15", int_text(-15), "-15"},
        {"int_text 123", int_text(123), "123"},
        {"int_text of the largest value", int_text(2147483647), "2147483647"},
        {"int_text of the smallest value", int_text(-2147483647 - 1), "-2147483648"},
        {"zeros padding 123 to 8", repeat_char('0', 8 - length(int_text(123))), "00000"},
        {"zeros padding 123456789 to 8", repeat_char('0', 8 - length(int_text(123456789))), ""},
        {"repeat 0 times", repeat_char('x', 0), ""},
        {"repeat NUL", repeat_char('\0', 2), "\0\0"s},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.s, c.expected) << "row: " << c.row;
    }
}

// Only the blank is skipped before the number; TAB, CR, LF and trailing bytes give the fallback,
// but a NUL after digits ends the number ("12\0ab" is 12). Hexadecimal after $, x, X, 0x or 0X
// takes up to 32 bits and wraps into int32: $FFFFFFFF is -1, -$FFFFFFFF is 1, and 33 bits fail.
// Decimal must fit int32 exactly. Leading zeros never count toward overflow in either base.
TEST(ByteString, ToIntOrReadsDecimalAndHexadecimal)
{
    const std::int32_t fallback = -1;
    const std::vector<IntCase> cases = {
        {"12", "12", 12},
        {"two blanks, 12", "  12", 12},
        {"blank, -12", " -12", -12},
        {"12, blank", "12 ", fallback},
        {"TAB, 5", "\t5", fallback},
        {"CR, 5", "\r5", fallback},
        {"LF, 5", "\n5", fallback},
        {"+7", "+7", 7},
        {"-7", "-7", -7},
        {"-0", "-0", 0},
        {"0", "0", 0},
        {"007", "007", 7},
        {"empty", "", fallback},
        {"blanks only", "   ", fallback},
        {"lone -", "-", fallback},
        {"lone +", "+", fallback},
        {"lone $", "$", fallback},
        {"lone 0x", "0x", fallback},
        {"lone x", "x", fallback},
        {"2147483647", "2147483647", 2147483647},
        {"2147483648", "2147483648", fallback},
        {"-2147483648", "-2147483648", -2147483647 - 1},
        {"-2147483649", "-2147483649", fallback},
        {"leading zeros do not count", "0000000000002147483647", 2147483647},
        {"$1F", "$1F", 31},
        {"0x1f", "0x1f", 31},
        {"x1F", "x1F", 31},
        {"X1f", "X1f", 31},
        {"0X1F", "0X1F", 31},
        {"-$10", "-$10", -16},
        {"$FFFFFFFF", "$FFFFFFFF", -1},
        {"$80000000", "$80000000", -2147483647 - 1},
        {"-$80000000", "-$80000000", -2147483647 - 1},
        {"-$FFFFFFFF", "-$FFFFFFFF", 1},
        {"$100000000", "$100000000", fallback},
        {"hex leading zeros do not count", "$000000000001", 1},
        {"0a", "0a", fallback},
        {"1e3", "1e3", fallback},
        {"1.5", "1.5", fallback},
        {"- 5", "- 5", fallback},
        {"+-1", "+-1", fallback},
        {"--1", "--1", fallback},
        {"00x10", "00x10", fallback},
        {"$G", "$G", fallback},
        {"12, NUL, ab", "12\0ab"s, 12},
        {"NUL, 12",
         "\0"
         "12"s,
         fallback},
        {"digit beyond ASCII", "1\xB2", fallback},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(to_int_or(c.s, fallback), c.expected) << "row: " << c.row;
    }
    // A second fallback shows that the result is the value passed in, not a fixed -1.
    EXPECT_EQ(to_int_or("x", 77), 77);
}

TEST(ByteString, FirstByteIs)
{
    EXPECT_TRUE(first_byte_is("./a.jpg", '.'));
    EXPECT_FALSE(first_byte_is("a.jpg", '.'));
    // An empty string gives false even for '\0', so no terminator byte is read.
    EXPECT_FALSE(first_byte_is("", '.'));
    EXPECT_FALSE(first_byte_is("", '\0'));
}

// The readers cut values with a 9-byte marker m that a line may lack; find then gives 0 and
// the clamping rules decide the result.
TEST(ByteString, MarkerPatternsSurviveAMissingMarker)
{
    const ByteString m = "class=ac>";
    // With nine bytes, find plus 8 reaches the marker's last byte: in "xxclass=ac>yy" find gives
    // 3, and erasing 11 bytes from 1 leaves "yy".
    ASSERT_EQ(length(m), 9);
    using Pattern = std::function<ByteString(ByteString)>;
    const Pattern erase_through_marker = [&](ByteString s) {
        // With the marker absent, find gives 0, so this erases the first eight bytes:
        // "abcdefghijk" leaves "ijk".
        erase(s, 1, find(m, s) + 8);
        return s;
    };
    const Pattern erase_before_marker = [&](ByteString s) {
        // An absent marker makes the count -1, which erases nothing.
        erase(s, 1, find(m, s) - 1);
        return s;
    };
    const Pattern erase_into_marker = [&](ByteString s) {
        // The count reaches one byte into the marker, so "xxclass=ac>yy" loses "xxc"; an absent
        // marker makes the count 0.
        erase(s, 1, find(m, s));
        return s;
    };
    const Pattern copy_before_marker = [&](const ByteString& s) {
        // An absent marker makes the count -1 and the copy empty, as does a marker at position 1.
        return copy_of(s, 1, find(m, s) - 1);
    };
    // The copy takes the marker's first byte too: "xxc".
    const Pattern copy_into_marker = [&](const ByteString& s) { return copy_of(s, 1, find(m, s)); };

    struct Case {
        const char* row;
        // Held by reference: the lambdas above outlive the table.
        const Pattern& pattern;
        ByteString s;
        ByteString expected;
    };
    const std::vector<Case> cases = {
        {"erase +8, marker inside", erase_through_marker, "xxclass=ac>yy", "yy"},
        {"erase +8, marker first", erase_through_marker, "class=ac>yy", "yy"},
        {"erase +8, marker absent", erase_through_marker, "abcdefghijk", "ijk"},
        {"erase +8, absent, 8 bytes", erase_through_marker, "abcdefgh", ""},
        {"erase +8, absent, shorter than 8", erase_through_marker, "abc", ""},
        {"erase -1, marker inside", erase_before_marker, "xxclass=ac>yy", "class=ac>yy"},
        {"erase -1, marker first", erase_before_marker, "class=ac>yy", "class=ac>yy"},
        {"erase -1, marker absent", erase_before_marker, "abcdef", "abcdef"},
        {"erase +0, marker inside", erase_into_marker, "xxclass=ac>yy", "lass=ac>yy"},
        {"erase +0, marker absent", erase_into_marker, "abcdef", "abcdef"},
        {"copy -1, marker inside", copy_before_marker, "xxclass=ac>yy", "xx"},
        {"copy -1, marker first", copy_before_marker, "class=ac>yy", ""},
        {"copy -1, marker absent", copy_before_marker, "abcdef", ""},
        {"copy +0, marker inside", copy_into_marker, "xxclass=ac>yy", "xxc"},
        {"copy +0, marker absent", copy_into_marker, "abcdef", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pattern(c.s), c.expected) << "row: " << c.row;
    }

    // A value between an opening marker and a closing byte that never comes.
    const ByteString s = "x src='abc";
    const std::int32_t d = find("src=", s);
    // The search starts after "src='", position d + 5 = 8, and finds no closing quote.
    const std::int32_t e = find_from("'", s, d + 5);
    ASSERT_EQ(d, 3);
    ASSERT_EQ(e, 0);
    // The count is 0 - 3 - 5 = -8, so the copy is empty rather than the rest of the line.
    EXPECT_EQ(copy_of(s, d + 5, e - d - 5), "");
}
