#include "text/line_list.h"

#include <gtest/gtest.h>

using namespace harvester;

TEST(LineList, SplitsAtEveryKindOfLineBreak)
{
    LineList lines;
    lines.set_text("a\r\nb\nc\rd");
    EXPECT_EQ(lines.count(), 4);
}
