#pragma once

#include "store/change_report.h"

#include <cstdio>
#include <string>

namespace harvester {

// Lists the records' history of zevaro.mdb in the working directory, or of the shared database
// of the connection string `database` where it is not empty, as `request` says, to `out`, or to
// `output_file` (empty for `out`), which appears only once it is whole. Reads only. Gives the
// exit code: 0, or 1 with the failure's message on `err`.
int run_changes(const ChangesRequest& request, const std::string& database,
                const std::string& output_file, std::FILE* out, std::FILE* err);

} // namespace harvester
