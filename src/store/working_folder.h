#pragma once

#include <string>
#include <vector>

namespace harvester {

// Makes what a harvest needs in `folder` where it is missing: the folder itself, zevaro.mdb
// with the product table of the built-in schema, and the folders html/ and images/. Nothing
// that exists is changed. Gives the paths it made, in that order; fails with a message that
// names the path when something cannot be made (what was made before stays). Without
// `with_database` zevaro.mdb is left out: the records go to a shared database.
std::vector<std::string> prepare_working_folder(const std::string& folder,
                                                bool with_database = true);

} // namespace harvester
