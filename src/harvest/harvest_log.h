#pragma once

#include <string>

namespace harvester::harvest_log {

inline constexpr const char* default_file = "harvester.log";

// The file that the log lines are appended to; a relative name is taken in the working folder
// at the time of each line.
void set_file(std::string path);
std::string file();

// Appends "<local time> <text>" as one line. Text is UTF-8. A log that cannot be written never
// ends a harvest: the first line that cannot be written is reported once on stderr.
void write_line(const std::string& text);

} // namespace harvester::harvest_log
