#pragma once

#include <functional>
#include <string>
#include <vector>

namespace harvester {

// The database file a working folder holds, as its engine makes it: `make` creates the file at
// the path it is given and returns true, returns false when one is there already (which it
// leaves as it is), and fails with fail_to_make when it cannot.
struct DatabaseFile {
    std::string name;
    std::function<bool(const std::string& path)> make;
};

// Makes what a harvest needs in `folder` where it is missing: the folder itself, the database
// file when `database` is given, and the folders html/ and images/. Nothing that exists is
// changed. Gives the paths it made, in that order; fails with a message that names the path
// when something cannot be made (what was made before stays). Without `database` the records
// go to a shared database.
std::vector<std::string> prepare_working_folder(const std::string& folder,
                                                const DatabaseFile* database);

// Fails with "Cannot create WHAT "PATH". REASON".
[[noreturn]] void fail_to_make(const std::string& what, const std::string& path,
                               const std::string& reason);

} // namespace harvester
