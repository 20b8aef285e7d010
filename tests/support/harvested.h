#pragma once

#include "support/harvest_fixture.h"

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace harvester::testing {

// Everything a harvest leaves in a working folder: the table and every file of html/ and
// images/ with its bytes.
struct Harvested {
    std::vector<StoredRecord> records;
    std::map<std::string, std::string> files;

    bool operator==(const Harvested&) const = default;
};

Harvested harvested_in(const std::filesystem::path& working_folder);

class PgTestDatabase;

// The page copies and pictures a shared database keeps, under the names html/ and images/ give
// them, with their bytes.
std::map<std::string, std::string> files_in_database(PgTestDatabase& db);
// The shared database's product table in the order of appending, its texts as zevaro.mdb
// would hold them.
std::vector<StoredRecord> records_in_database(PgTestDatabase& db);
// Both: everything a harvest into the shared database stores.
Harvested harvested_in_database(PgTestDatabase& db);

// The records' numbers and names and the files' names, for a failure report.
void PrintTo(const Harvested& harvested, std::ostream* out);

} // namespace harvester::testing
