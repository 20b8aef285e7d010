#pragma once

#include "store/harvest_journal.h"

#include <cstdint>

namespace harvester {

class PgAppend;
class PgConnection;
struct PgStatement;

// The entries of the records in the run journal of a shared PostgreSQL database, written inside
// the transaction that stores or mends their record, so that the two are stored together or not
// at all. The run's begin_run made the tables (PgRunJournal).

// Writes the entry of a record inside the transaction of its append: the row it came from, the
// notes of its files (NULL for a file there is not) and its fetches' faults (NULL for one that
// came whole).
void write_pg_journal_row(PgAppend& append, const JournalRow& row);
// The statement that writes the entry of a record, without its history lines: for a pipeline.
PgStatement pg_journal_row_statement(const JournalRow& row);
// Rewrites the entry `entry` (JournalRecord::entry) as `row` on `db`, inside the caller's
// transaction: a record mended in place.
void rewrite_pg_journal_row(PgConnection& db, std::int64_t entry, const JournalRow& row);

} // namespace harvester
