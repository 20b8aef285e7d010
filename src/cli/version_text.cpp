/*
 * Builds the --version text from the program's version and the libcurl and SQLite versions it runs
 * with.
 */
#include "cli/version_text.h"

#include "fetch/page_fetcher.h"
#include "store/sqlite/product_store.h"

#ifndef HARVESTER_VERSION
// Used when the build passes no version.
#define HARVESTER_VERSION "unknown"
#endif

namespace harvester {

std::string version_text()
{
    return std::string("harvester ") + HARVESTER_VERSION + "\nlibcurl "
           + page_fetcher::library_version() + "\nSQLite " + sqlite_library_version() + "\n";
}

} // namespace harvester
