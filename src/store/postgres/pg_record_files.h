#pragma once

#include "store/export_format.h"
#include "store/record_store.h"

#include <cstdint>
#include <string>

namespace harvester {

class PgConnection;
struct PgStatement;

// The page copies and pictures of the records of a shared PostgreSQL database, kept in the
// database itself so that every machine sees them: one row per record number, with the bytes a
// harvest into zevaro.mdb writes to html/N.htm and images/0000000N.jpg (NULL for a file the
// record has not). A record's row is written in the transaction that stores or mends the record,
// so that a committed record never names files that are not there. A number stored again takes
// the row over, as it takes the files' names in a folder.

// The table, as the journal's tables are made (pg_journal_tables.cpp).
inline constexpr const char* pg_record_files_table = "harvester_record_files";
inline constexpr const char* pg_record_files_statements = R"sql(
CREATE TABLE harvester_record_files (
    number INTEGER PRIMARY KEY,
    page_copy BYTEA,
    picture BYTEA
);
)sql";

// Stores the files of record `number` that wait in `files` on `db`, inside the caller's
// transaction, in place of what the number had, but for a file `files` keeps. One file is in memory
// at a time. Fails with "Cannot open file "%s". %s" when a file that is there cannot be read.
void store_pg_record_files(PgConnection& db, std::int32_t number, const WaitingFiles& files);
// The same as a statement, for a pipeline: the files' bytes are read into it.
PgStatement pg_record_files_statement(std::int32_t number, const WaitingFiles& files);

// Whether the table is there.
bool pg_record_files_exist(PgConnection& db);

// Makes the table where a database prepared by an earlier version lacks it, in a transaction
// of its own under the journal tables' lock. Takes no lock where it is there.
void add_missing_pg_record_files(PgConnection& db);

// --export-files: writes the files of the database's records (or only of those its last run or
// batch stored, as the export takes them) into html/ and images/ of the working directory, made
// where missing, each file whole under its own name only once its bytes are written, one file
// in memory at a time. Reads one snapshot. Fails with the server's message or the file's, and
// when the journal holds no run (or batch) for a limited export. Gives the number of files
// written.
std::int64_t export_pg_record_files(const std::string& connection_string, ExportRows rows);

} // namespace harvester
