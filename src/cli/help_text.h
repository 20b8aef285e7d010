#pragma once

#include <string>

namespace harvester {

// The text of --help: the forms of the command line, the options, the exit status.
std::string help_text();

} // namespace harvester
