#include "text/work_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace harvester;
using namespace std::string_literals;

namespace {

// A text and the counts cut off its front one after another; below 1 cuts nothing, past the
// end cuts all that is left.
struct CutCase {
    const char* row;
    ByteString text;
    std::vector<std::int32_t> cuts;
};

const std::vector<CutCase> cut_cases = {
    {"rows cut one by one", "<TD>a<TR>b<TD>c<TR>d", {4, 1, 5, 0, -3, 2, 1}},
    {"a cut past the end", "abcdef", {2, 10, 1}},
    {"the largest count", "abcdef", {2147483647, 1}},
    {"an empty text", "", {1, 0}},
    {"NUL bytes are bytes like any other", "a\0b\0<TR>\0"s, {1, 1, 2, 1, 5}},
    {"a needle across the cut", "aab<TRab", {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"Windows-1251 bytes", "\xCA\xE0\xF2<TR>\xA0", {3, 1, 4}}, // "Кат"
};

const std::vector<ByteString> needles = {"", "a", "ab", "<TR", "<TR>", "\0"s, "b\0<"s, "abcdefg"};
const std::vector<std::int32_t> copy_counts = {-1, 0, 1, 3, 2147483647};

} // namespace

// After every cut the work line answers as the byte string operations do on the bytes left
// by erase(s, 1, count).
TEST(WorkLine, AnswersAsTheStringOperationsOnTheRest)
{
    for (const CutCase& c : cut_cases) {
        WorkLine work;
        work.load(c.text);
        ByteString rest = c.text;
        for (std::size_t step = 0; step <= c.cuts.size(); ++step) {
            const std::string where =
                std::string("row: ") + c.row + ", after cut " + std::to_string(step);
            EXPECT_EQ(work.rest(), rest) << where;
            EXPECT_EQ(work.length(), length(rest)) << where;
            for (const ByteString& needle : needles)
                EXPECT_EQ(work.find(needle), find(needle, rest)) << where << ", needle " << needle;
            for (std::int32_t count : copy_counts)
                EXPECT_EQ(work.copy_front(count), copy_of(rest, 1, count))
                    << where << ", copy " << count;
            if (step == c.cuts.size())
                break;
            work.erase_front(c.cuts[step]);
            erase(rest, 1, c.cuts[step]);
        }
    }
}

TEST(WorkLine, LoadStartsOverWithTheWholeText)
{
    WorkLine work;
    EXPECT_EQ(work.rest(), "");
    EXPECT_EQ(work.find("a"), 0);
    work.load("abc<TR>def");
    work.erase_front(work.find("<TR>") + 3);
    EXPECT_EQ(work.rest(), "def");
    work.load("xyz");
    EXPECT_EQ(work.rest(), "xyz");
    EXPECT_EQ(work.find("z"), 3);
}

// The readers' pattern erase(s, 1, find(m, s) + 8) with the marker missing takes the first 8
// bytes, and everything when fewer are left.
TEST(WorkLine, MissingMarkerArithmetic)
{
    WorkLine work;
    work.load("0123456789");
    work.erase_front(work.find("class=ac>") + 8);
    EXPECT_EQ(work.rest(), "89");
    EXPECT_EQ(work.copy_front(work.find("<") - 1), "");
    work.erase_front(work.find("class=ac>") + 8);
    EXPECT_EQ(work.rest(), "");
    work.erase_front(1);
    EXPECT_EQ(work.length(), 0);
}
