#pragma once

#include "store/record_change.h"

#include <string>
#include <vector>

namespace harvester {

// The lines of the records' history of `range` in the shared database of `connection_string`,
// in the order they were written, read on a connection of their own (pg_change_notes.h); none
// while there is no history. Fails with libpq's or the server's message.
std::vector<ChangeLine> read_pg_change_lines(const std::string& connection_string,
                                             const ChangeRange& range);

} // namespace harvester
