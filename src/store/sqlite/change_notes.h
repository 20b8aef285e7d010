#pragma once

#include "store/harvest_journal.h"
#include "store/record_change.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harvester {

class Connection;

// The history of the records in zevaro.mdb: the table harvester_record_changes beside the run
// journal, one row per line of a record's history (appended, mended, changed column by column,
// gone, back), made the first time a line is written. The program only ever adds to it.

// Writes the lines of `row` (JournalRow::changes) inside the caller's transaction, each with the
// entry's run and number: the lines of a record are stored with it or not at all.
void write_change_lines(Connection& db, const JournalRow& row);
// Writes `lines` (gone and back, noted at a run's end) in one transaction of their own.
void note_change_lines(Connection& db, const std::vector<ChangeLine>& lines);
// The numbers of the records whose latest gone or back line says gone.
std::vector<std::int32_t> gone_numbers(Connection& db);
// The lines of `range`, in the order they were written; none while there is no history.
std::vector<ChangeLine> read_change_lines(Connection& db, const ChangeRange& range);
// The same of the file at `database_path`, opened for reading only, in one read transaction.
std::vector<ChangeLine> read_change_lines(const std::string& database_path,
                                          const ChangeRange& range);

} // namespace harvester
