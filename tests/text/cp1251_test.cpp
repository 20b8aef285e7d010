/*
 * Tests the conversion between Windows-1251 bytes and UTF-8 in both directions. Single bytes map
 * to distinct UTF-8 characters and back again. Long texts, and texts made of three-byte forms,
 * convert as their bytes would one by one. UTF-8 that Windows-1251 cannot hold turns into question
 * marks. Table rows carry a name that is printed with any failing expectation.
 */
#include "text/cp1251.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace harvester;
using namespace std::string_literals;

namespace {

// Rows built with the s suffix keep their embedded NUL bytes, which a plain literal turned into
// std::string would cut off at the first NUL.
struct ConversionCase {
    const char* row;
    std::string from;
    std::string expected;
};

// An int counter is needed here: a char counter could never exceed 0xFF, so the loop would never
// end.
ByteString every_byte()
{
    ByteString bytes;
    for (int byte = 0; byte <= 0xFF; ++byte)
        bytes += static_cast<char>(byte);
    return bytes;
}

} // namespace

TEST(Cp1251, BytesBecomeTheirCharacters)
{
    const std::vector<ConversionCase> cases = {
        {"ASCII", "Oak chair 12", "Oak chair 12"},
        {"NUL", "a\0b"s, "a\0b"s},
        {"C0 capital A", "\xC0", "\xD0\x90"},
        {"FF small ya", "\xFF", "\xD1\x8F"},
        {"A8 capital yo", "\xA8", "\xD0\x81"},
        {"B8 small yo", "\xB8", "\xD1\x91"},
        {"80 capital dje", "\x80", "\xD0\x82"},
        {"88 euro sign", "\x88", "\xE2\x82\xAC"},
        {"99 trade mark", "\x99", "\xE2\x84\xA2"},
        {"B9 numero sign", "\xB9", "\xE2\x84\x96"},
        {"A0 no-break space", "\xA0", "\xC2\xA0"},
        {"98 unassigned, as U+0098", "\x98", "\xC2\x98"},
        {"98 between others", "a\x98\x98\xC3", "a\xC2\x98\xC2\x98\xD0\x93"},
        {"empty", "", ""},
        {"Gde", "\xC3\xE4\xE5 ", "\xD0\x93\xD0\xB4\xD0\xB5 "}, // "Где "
    };
    for (const ConversionCase& c : cases)
        EXPECT_EQ(cp1251_to_utf8(c.from), c.expected) << "row: " << c.row;
}

TEST(Cp1251, EveryByteIsOneCharacterAndComesBack)
{
    std::set<std::string> characters;
    for (int byte = 0; byte <= 0xFF; ++byte) {
        const ByteString one(1, static_cast<char>(byte));
        const std::string utf8 = cp1251_to_utf8(one);
        characters.insert(utf8);
        EXPECT_EQ(utf8_to_cp1251(utf8), one) << "byte " << byte;
    }
    // The set drops duplicates, so 256 entries means no two bytes share a UTF-8 form; together
    // with the round trips above, the mapping is one-to-one.
    EXPECT_EQ(characters.size(), 256u);

    // Long texts too, well past any buffer the conversion starts with.
    ByteString long_text;
    // 2000 copies of all 256 bytes make 512,000 bytes.
    for (int i = 0; i < 2000; ++i)
        long_text += every_byte();
    EXPECT_EQ(utf8_to_cp1251(cp1251_to_utf8(long_text)), long_text);
}

TEST(Cp1251, ATextOfThreeByteFormsConvertsAsItsBytesOneByOne)
{
    // The euro sign, the ellipsis and the numero sign take three bytes each, more than the room
    // a text starts with: at every length around the blocks it is converted in, the text comes
    // out as its bytes converted one by one.
    const ByteString forms = "\x88\x85\xB9";
    // The forms cycle by i % 3. A size of 4097 therefore ends on the second form, the ellipsis.
    // The size 3 * 4096 + 1 is 12289.
    for (const std::size_t size : {1, 4095, 4096, 4097, 3 * 4096 + 1, 50'000}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        ByteString text;
        std::string expected;
        for (std::size_t i = 0; i < size; ++i) {
            const ByteString byte(1, forms[i % forms.size()]);
            text += byte;
            expected += cp1251_to_utf8(byte);
        }
        text += "\xC0z"; // and a two-byte and a one-byte form after them
        expected += "\xD0\x90z";
        EXPECT_EQ(cp1251_to_utf8(text), expected);
    }
}

TEST(Cp1251, WhatWindows1251CannotHoldBecomesAQuestionMark)
{
    // Per these rows, a sequence cut short gives one question mark, while an overlong, surrogate
    // or out-of-range sequence gives one per byte; the bytes around them still convert as usual.
    const std::vector<ConversionCase> cases = {
        {"euro sign between letters",
         "a\xE2\x82\xAC"
         "b",
         "a\x88"
         "b"},
        {"U+0098", "\xC2\x98", "\x98"},
        {"two CJK characters", "\xE6\x97\xA5\xE6\x9C\xAC", "??"},
        {"e with acute", "caf\xC3\xA9", "caf?"},
        {"a four-byte character", "\xF0\x9F\x98\x80!", "?!"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"a lead byte at the end", "ab\xC2", "ab?"},
        {"a cut three-byte character",
         "\xE2\x82"
         "a",
         "?a"},
        {"an overlong NUL", "\xC0\x80", "??"},
        {"an encoded surrogate", "\xED\xA0\x80", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"byte FF",
         "\xFF"
         "x",
         "?x"},
        {"Cyrillic around a bad byte", "\xD0\x93\xFE\xD0\xB4", "\xC3?\xE4"},
    };
    for (const ConversionCase& c : cases)
        EXPECT_EQ(utf8_to_cp1251(c.from), c.expected) << "row: " << c.row;
}
