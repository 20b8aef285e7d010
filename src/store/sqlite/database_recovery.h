#pragma once

#include <string>

namespace harvester {

// A kill or a power cut in the middle of a commit in rollback-journal mode (the file's mode
// between harvests, and while a harvest could not switch it to WAL) leaves a hot journal beside
// the file. Until SQLite plays it back, which writes to the file, nothing read can be trusted,
// and a connection that only reads fails with "attempt to write a readonly database".

// Whether `database` must be recovered so before it can be read. Only reads; fails as opening
// it does (the full path and the hint that --init makes it, for a missing file).
bool needs_recovery(const std::string& database);

// Opens `database` for writing, which lets SQLite play its hot journal back and take out what
// the cut-off commit had written, and closes it. The caller holds the working folder's lock, so
// that no harvest goes on meanwhile.
void recover_database(const std::string& database);

} // namespace harvester
