/*
 * Checks how RunSummary reports a harvest run. The table test compares text() with the exact
 * sentence each summary should give. The batch test checks that add() sums the counts, time and
 * bytes of each run and appends its lists of record numbers. In these cases a part about still
 * incomplete records appears only when that list has entries, and it comes before the skipped
 * count.
 */
#include "harvest/run_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace harvester;
using namespace std::chrono_literals;

TEST(RunSummaryTest, TheTextNamesAFewIncompleteRecordsAndCountsTheRest)
{
    struct Case {
        const char* row;
        // Brace-initialised in this order: appended, mended, skipped, incomplete numbers, pages
        // read, time, bytes fetched, still incomplete numbers.
        RunSummary summary;
        std::string text;
    };
    // Seven incomplete numbers give five named and "and 2 more"; 1250 ms shows as 1.2 s; 5000
    // bytes show as 5.0 kB; 2,345,678 bytes show as 2.3 MB.
    const std::vector<Case> cases = {
        {"nothing done",
         {},
         "0 records appended, 0 mended, 0 skipped as stored before, 0 incomplete, 0 listing "
         "pages read, 0.0 s, 0 bytes fetched"},
        {"one of each",
         {1, 1, 1, {7}, 1, 1250ms, 999, {}},
         "1 record appended, 1 mended, 1 skipped as stored before, 1 incomplete (number 7), 1 "
         "listing page read, 1.2 s, 999 bytes fetched"},
        {"more incomplete records than are named",
         {40, 2, 0, {3, 5, 8, 13, 21, 34, 55}, 12, 61000ms, 2'345'678, {}},
         "40 records appended, 2 mended, 0 skipped as stored before, 7 incomplete (numbers 3, 5, "
         "8, 13, 21 and 2 more), 12 listing pages read, 61.0 s, 2.3 MB fetched"},
        {"records fetched again that stay incomplete",
         {0, 1, 4, {}, 1, 300ms, 5000, {3}},
         "0 records appended, 1 mended, 1 still incomplete (number 3), 4 skipped as stored "
         "before, 0 incomplete, 1 listing page read, 0.3 s, 5.0 kB fetched"},
        {"more still incomplete than are named",
         {2, 0, 0, {8}, 1, 0ms, 0, {1, 2, 3, 4, 5, 6}},
         "2 records appended, 0 mended, 6 still incomplete (numbers 1, 2, 3, 4, 5 and 1 more), 0 "
         "skipped as stored before, 1 incomplete (number 8), 1 listing page read, 0.0 s, 0 bytes "
         "fetched"},
    };
    for (const Case& c : cases) {
        // Puts the row's label in any failure message.
        SCOPED_TRACE(c.row);
        EXPECT_EQ(c.summary.text(), c.text);
    }
}

TEST(RunSummaryTest, ABatchAddsUpItsRuns)
{
    RunSummary batch;
    batch.add({2, 0, 1, {4}, 2, 100ms, 1000, {1}});
    // The lists of this run go after those of the first run, so incomplete becomes {4, 9, 10}.
    batch.add({3, 1, 0, {9, 10}, 1, 50ms, 500, {6, 7}});
    EXPECT_EQ(batch.appended, 5);
    EXPECT_EQ(batch.mended, 1);
    EXPECT_EQ(batch.skipped, 1);
    EXPECT_EQ(batch.incomplete, (std::vector<std::int32_t>{4, 9, 10}));
    EXPECT_EQ(batch.still_incomplete, (std::vector<std::int32_t>{1, 6, 7}));
    EXPECT_EQ(batch.pages_read, 3);
    EXPECT_EQ(batch.time, 150ms);
    EXPECT_EQ(batch.bytes_fetched, 1500);
}
