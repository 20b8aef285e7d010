#pragma once

#include "store/harvest_journal.h"

#include <string>

namespace harvester {

// --verify on a shared database: compares the page copy and the picture of every record its run
// journal names (the latest entry of each number), as the database keeps them, with the sizes
// and digests the entry noted; the server works the digests out. A database of an earlier
// version, without the table of the records' files, has them checked in the working directory,
// where its harvests wrote them. Reads the database only; a database without the journal's
// tables has nothing to check.
FilesCheck check_pg_journaled_files(const std::string& connection_string);

} // namespace harvester
