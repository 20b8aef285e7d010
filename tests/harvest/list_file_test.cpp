// The lines a batch takes from its list file's bytes: a UTF-8 byte-order mark at the start, as
// editors save one, is not part of the first line.
#include "harvest/list_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harvester {
namespace {

const std::string mark = "\xEF\xBB\xBF";
const std::string pumps = "http://www.zevaro.com/pumps.html";
const std::string fans = "http://www.zevaro.com/fans.html";

std::vector<std::string> lines_of(const LineList& list)
{
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < list.count(); ++i)
        lines.push_back(list.line(i));
    return lines;
}

TEST(ListFileLines, AByteOrderMarkAtTheStartIsNotPartOfTheFirstLine)
{
    struct Row {
        const char* bytes;
        std::string file;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"no mark", pumps + "\r\n" + fans + "\r\n", {pumps, fans}},
        {"a mark, CR LF", mark + pumps + "\r\n" + fans + "\r\n", {pumps, fans}},
        {"a mark, LF, none after the last line", mark + pumps + "\n" + fans, {pumps, fans}},
        {"a mark before an empty first line", mark + "\r\n" + fans + "\r\n", {"", fans}},
        {"a mark alone", mark, {}},
        {"two marks: the second is the line's", mark + mark + pumps, {mark + pumps}},
        {"a mark on the second line stays", pumps + "\n" + mark + fans, {pumps, mark + fans}},
        {"a mark cut short stays", "\xEF\xBB" + pumps, {"\xEF\xBB" + pumps}},
        {"the UTF-16 mark is not UTF-8's", "\xFF\xFE" + pumps, {"\xFF\xFE" + pumps}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(lines_of(list_file_lines(row.file)), row.lines);
    }
}

} // namespace
} // namespace harvester
