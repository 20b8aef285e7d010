#pragma once

#include "store/harvest_journal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace harvester {

class Connection;

// What is read of zevaro.mdb's run journal apart from a run: the record numbers the export's
// --run last and --batch last take, and the check of the journaled records' files that
// --verify makes. Both only read; the journal's writing is RunJournal's.

// The rows a run or a batch stored, by the journal.
enum class JournalScope { last_run, last_batch };

// The numbers of the records stored by the run (or the batch) that stored the journal's latest
// record, in the order they were stored: a continued run is one run with what it stored before.
// Null when the journal holds no such record. Only reads, on any connection to the file.
std::optional<std::vector<std::int32_t>> numbers_stored_in(Connection& db, JournalScope scope);

// Reads the page copy and the picture of every journaled record (the latest entry of each
// number) and compares them with the notes of the entry; entries written before the journal
// kept notes are passed over. A file that differs from an entry noting its record incomplete
// is taken for a mend cut short. Opens `database` for reading only and changes nothing; a file
// that needs recovery first (database_recovery.h) fails with SQLite's message.
FilesCheck check_journaled_files(const std::string& database);

} // namespace harvester
