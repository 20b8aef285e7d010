#pragma once

#include "store/export_format.h"

#include <cstdio>
#include <string>

namespace harvester {

// --export-files: writes the page copies and pictures that the shared database of the connection
// string `database` keeps (of every record, or of the last run's or batch's) into html/ and
// images/ of the working directory, as a harvest into zevaro.mdb writes them, and says how many
// on `out`. Gives the exit code: 0; 1 with the failure's message on `err`; 2 without a database,
// since a harvest into zevaro.mdb keeps its files in its working folder already.
int run_export_files(ExportRows rows, const std::string& database, std::FILE* out, std::FILE* err);

} // namespace harvester
