/*
 * Adds a run's figures into a batch's and writes them as one line of text. Counts take a singular
 * or plural word, and incomplete record numbers are named up to five with the rest counted. Time
 * is shown in tenths of a second and bytes in bytes, kB or MB by powers of 1000.
 */
#include "harvest/run_summary.h"

#include <cstdio>

namespace harvester {

namespace {

// The numbers of incomplete records named in a summary; the rest are counted.
constexpr std::size_t numbers_named = 5;

// Only exactly 1 takes the singular; 0 takes the plural, as in "0 records appended".
std::string count_of(std::int64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "2 still incomplete (numbers 4, 9)"
std::string incomplete_text(const std::vector<std::int32_t>& numbers, const char* what)
{
    std::string text = std::to_string(numbers.size()) + " " + what;
    // An empty list gives just "0 incomplete", with no parentheses.
    if (numbers.empty())
        return text;
    text += numbers.size() == 1 ? " (number " : " (numbers ";
    for (std::size_t i = 0; i < numbers.size() && i < numbers_named; ++i)
        text += (i > 0 ? ", " : "") + std::to_string(numbers[i]);
    // Seven numbers 1 to 7 give "7 incomplete (numbers 1, 2, 3, 4, 5 and 2 more)".
    if (numbers.size() > numbers_named)
        text += " and " + std::to_string(numbers.size() - numbers_named) + " more";
    return text + ")";
}

std::string bytes_text(std::int64_t bytes)
{
    char text[32];
    // Decimal units: 999 gives "999 bytes", 1500 gives "1.5 kB", 1300000 gives "1.3 MB".
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    else if (bytes < 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f kB", double(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

} // namespace

void RunSummary::add(const RunSummary& run)
{
    appended += run.appended;
    mended += run.mended;
    skipped += run.skipped;
    // The number lists are concatenated in run order, so a batch's text names the first five
    // across its runs.
    incomplete.insert(incomplete.end(), run.incomplete.begin(), run.incomplete.end());
    still_incomplete.insert(still_incomplete.end(), run.still_incomplete.begin(),
                            run.still_incomplete.end());
    changed += run.changed;
    gone += run.gone;
    pages_read += run.pages_read;
    time += run.time;
    bytes_fetched += run.bytes_fetched;
}

std::string RunSummary::text() const
{
    char seconds[32];
    // The time is held in milliseconds: 4200 gives "4.2 s".
    std::snprintf(seconds, sizeof seconds, "%.1f s", double(time.count()) / 1000);
    const std::string still = still_incomplete.empty()
                                  ? ""
                                  : incomplete_text(still_incomplete, "still incomplete") + ", ";
    // Both counts appear once either is nonzero, so 2 changed and 0 gone still shows "2 changed, 0
    // gone, ".
    const std::string found = changed == 0 && gone == 0 ? ""
                                                        : std::to_string(changed) + " changed, "
                                                              + std::to_string(gone) + " gone, ";
    return count_of(appended, "record appended", "records appended") + ", " + std::to_string(mended)
           + " mended, " + found + still + std::to_string(skipped) + " skipped as stored before, "
           + incomplete_text(incomplete, "incomplete") + ", "
           + count_of(pages_read, "listing page read", "listing pages read") + ", " + seconds + ", "
           + bytes_text(bytes_fetched) + " fetched";
}

} // namespace harvester
