#pragma once

#include "store/export_format.h"

#include <cstdint>
#include <functional>
#include <string>

namespace harvester {

// Writes the product table of the file at `database_path`, every column the table has, its rows
// in the order they were appended, as the request says. Reads only, and in short steps with no
// lock held between them, so that a harvest appending meanwhile is never kept waiting: the
// export gives the rows committed when it began. Fails with SQLite's message when the file or
// the table cannot be read, and when the journal holds no run (or batch) for a limited export.
// Gives the number of rows written.
std::int64_t export_table(const std::string& database_path, const ExportRequest& request,
                          const ExportSink& write);

} // namespace harvester
