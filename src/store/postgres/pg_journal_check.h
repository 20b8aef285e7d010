#pragma once

#include "store/harvest_journal.h"

#include <string>

namespace harvester {

// --verify on a shared database: reads the page copy and the picture of every record its run
// journal names (the latest entry of each number) in the working directory, where the harvest
// wrote them, and compares them with the sizes and digests the entry noted. Reads the database
// only; a database without the journal's tables has nothing to check.
FilesCheck check_pg_journaled_files(const std::string& connection_string);

} // namespace harvester
