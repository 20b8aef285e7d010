/*
 * Converts a vector of byte strings into a LineList by adding each in order, and back by reading
 * indices 0 to count.
 */
#include "support/line_lists.h"

namespace harvester::testing {

LineList list_of(const Lines& lines)
{
    LineList list;
    for (const ByteString& line : lines)
        list.add(line);
    return list;
}

Lines lines_of(const LineList& list)
{
    Lines result;
    for (std::int32_t i = 0; i < list.count(); ++i)
        result.push_back(list.line(i));
    return result;
}

} // namespace harvester::testing
