#pragma once

#include "text/byte_string.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harvester {

// What an update found of a record: appended, mended (rewritten because it had not come whole),
// changed (rewritten because the site changed it), gone from its category's listing, or back in
// it. The journal keeps these for ever; --changes lists them.
enum class ChangeKind { appended, mended, changed, gone, back };

// A kind as the journal and the report spell it, and back; an unknown name reads as changed.
const char* name_of(ChangeKind kind);
ChangeKind change_named(const std::string& name);

// The columns of a record a change names: the six texts of the table's columns 2 to 7, and the
// picture's bytes.
extern const char* const change_columns[7];

// One line of a record's history: for "changed", one column with its old and new values, the
// texts as the table held them (Windows-1251), the picture as "N bytes, sha256 H"; none for a
// value that was not there. `run` and `number` are given by the record's journal entry where the
// line is written with it; `at` by the journal when it writes the line.
struct ChangeLine {
    std::int64_t run = 0;
    std::int32_t number = 0;
    ChangeKind change = ChangeKind::changed;
    std::string column; // empty but for "changed"
    std::optional<ByteString> old_value;
    std::optional<ByteString> new_value;
    ByteString name;    // the record's name then
    ByteString address; // the product page's address; empty for a row without one
    std::string at;     // "2026-01-05T02:41:13Z"

    bool operator==(const ChangeLine&) const = default;
};

// Which lines of the history a report takes: all of them, those of the last run or batch that
// noted any, or those noted on or after a day ("2026-01-05").
struct ChangeRange {
    enum class Kind { all, last_run, last_batch, since };
    Kind kind = Kind::all;
    std::string since;
};

// The SQL condition on harvester_record_changes that picks `range`'s lines, the same in every
// engine but for the two parts given: what is always true, and the comparison of the line's
// `at` with the range's day as the engine's first parameter. The last run (or batch) is the one
// of the latest line.
std::string change_range_condition(const ChangeRange& range, std::string_view always,
                                   std::string_view since_day);

} // namespace harvester
