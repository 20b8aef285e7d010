#pragma once

#include "store/harvest_journal.h"
#include "store/sqlite/sqlite_handles.h"
#include "text/byte_string.h"

#include <string>

namespace harvester {

// The run journal's tables in zevaro.mdb, harvester_batches, harvester_runs and
// harvester_run_records, and how their values are bound and read: what the journal's writing
// (run_journal) and its reading (journal_reading) share.

// Makes the tables where missing, and the columns a journal made before them lacks.
void make_tables(Connection& db);
// A journal made by an earlier version gets the columns it lacks (the notes of the records'
// files, the runs' modes and ends, ...); its entries stay as they are. The tables are there.
void add_missing_columns(Connection& db);
// Whether the file holds all three tables: until the first write, every look-up finds nothing.
bool journal_tables_in(Connection& db);
// Whether the records' entries have the note columns, which a journal made before them lacks.
bool journal_keeps_notes(Connection& db);

// A state as the tables spell it, and back; an unknown name reads as running.
const char* name_of(RunState state);
RunState state_named(const unsigned char* name);

void bind_bytes(const Statement& statement, int parameter, const std::string& bytes);
ByteString column_bytes(const Statement& statement, int column);

// Steps a statement that returns no rows.
void step_done(Connection& db, const Statement& statement);
// Steps a query to its first row: false when it has none.
bool first_row(Connection& db, const Statement& query);

} // namespace harvester
