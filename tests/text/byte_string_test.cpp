#include "text/byte_string.h"

#include <gtest/gtest.h>

using namespace harvester;

TEST(ByteString, FindsTheLeftmostOccurrence)
{
    EXPECT_EQ(find("aa", "baaa"), 2);
}
