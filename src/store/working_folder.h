#pragma once

#include <string>
#include <vector>

namespace harvester {

// Makes what a harvest needs in `folder` where it is missing: the folder itself, zevaro.mdb
// with the product table of the built-in schema, and the folders html/ and images/. Nothing
// that exists is changed. Gives the paths it made, in that order; fails with a message that
// names the path when something cannot be made (what was made before stays).
std::vector<std::string> prepare_working_folder(const std::string& folder);

} // namespace harvester
