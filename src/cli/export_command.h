#pragma once

#include "store/sqlite/table_export.h"

#include <cstdio>
#include <string>

namespace harvester {

// Writes the product table of zevaro.mdb in the working directory, or of the shared database
// of the connection string `database` where it is not empty, as `request` says, to `out`, or to
// `output_file` (empty for `out`), which appears only once it is whole. Gives the exit code: 0,
// or 1 with the failure's message on `err`.
int run_export(const ExportRequest& request, const std::string& database,
               const std::string& output_file, std::FILE* out, std::FILE* err);

} // namespace harvester
