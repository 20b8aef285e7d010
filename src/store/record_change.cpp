/*
 * Maps change kinds to and from the names the journal stores, and builds the SQL condition that
 * picks a range of history lines.
 */
#include "store/record_change.h"

#include <array>

namespace harvester {

namespace {

// Kept in ChangeKind's order, because name_of indexes by the enum's value: gone, at 3, gives
// "gone".
constexpr std::array<const char*, 5> change_names = {"appended", "mended", "changed", "gone",
                                                     "back"};

} // namespace

const char* const change_columns[7] = {"category", "maker",     "name",   "image_file",
                                       "summary",  "page_text", "picture"};

const char* name_of(ChangeKind kind)
{
    return change_names[static_cast<std::size_t>(kind)];
}

ChangeKind change_named(const std::string& name)
{
    for (std::size_t i = 0; i < change_names.size(); ++i)
        if (name == change_names[i])
            return static_cast<ChangeKind>(i);
    return ChangeKind::changed;
}

std::string change_range_condition(const ChangeRange& range, std::string_view always,
                                   std::string_view since_day)
{
    switch (range.kind) {
    case ChangeRange::Kind::all:
        break;
    case ChangeRange::Kind::last_run:
        // The last run is that of the line with the highest id.
        return "run = (SELECT run FROM harvester_record_changes ORDER BY id DESC LIMIT 1)";
    case ChangeRange::Kind::last_batch:
        return "run IN (SELECT id FROM harvester_runs WHERE batch = (SELECT runs.batch FROM "
               "harvester_record_changes AS lines JOIN harvester_runs AS runs ON lines.run = "
               "runs.id ORDER BY lines.id DESC LIMIT 1))";
    case ChangeRange::Kind::since:
        return std::string(since_day);
    }
    // Only Kind::all reaches here, and it gives the caller's always-true condition.
    return std::string(always);
}

} // namespace harvester
