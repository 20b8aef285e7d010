#pragma once

#include <string>

namespace harvester {

// `word` as one word of a POSIX shell's command line, for a command the program tells the user
// to run: as it is when no shell takes any of its bytes for its own, else in single quotes (with
// a single quote of it as '\'').
std::string shell_word(const std::string& word);

} // namespace harvester
