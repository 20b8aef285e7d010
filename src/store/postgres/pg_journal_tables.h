#pragma once

#include <string>
#include <vector>

namespace harvester {

class PgConnection;

// The tables the program keeps of its own beside the product table in a PostgreSQL database,
// all named harvester_...: the run journal's (batches, runs, the entries of the records they
// stored) and the lines of batches shared between harvesters. Byte strings (addresses, names,
// summaries, list paths, lines) are kept as bytea, exactly as they came.

// Takes, in the caller's transaction, the lock under which the tables are made and shared
// batches registered, and waits for it while another harvester holds it. It is not the lock
// of the record numbers: a harvester in the middle of an append can still begin a run. A
// transaction that takes both takes the numbers' first.
void lock_journal_tables(PgConnection& db);

// Makes those of the tables that are missing, in the caller's transaction, under the lock
// above (taken here), so that two harvesters never both make one. What exists stays as it
// is, also when it differs. Gives the names of what it made.
std::vector<std::string> make_missing_journal_tables(PgConnection& db);

// True when the run journal's tables are there; until they are, the journal holds nothing.
bool journal_tables_exist(PgConnection& db);

// Tables of the run journal made by an earlier version get the columns they lack (each run's
// and batch's mode and end), in a transaction of their own under the lock above; their rows
// stay as they are. Takes no lock where nothing is missing. The tables are there.
void add_missing_journal_columns(PgConnection& db);

} // namespace harvester
