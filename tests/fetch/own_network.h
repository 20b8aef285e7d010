#pragma once

#include <string>

namespace harvester::testing {

// Moves the calling thread, and every thread it starts from then on, into a network namespace
// of its own whose only interface is loopback, brought up. A name lookup made there reaches no
// resolver, and nothing sent there leaves the machine; a loopback server started afterwards is
// reachable at 127.0.0.1 as usual. Threads started before the call stay where they were.
// Gives an empty text on success, else why the move was refused (it needs root); throws
// std::runtime_error when the namespace was entered but its loopback could not be brought up.
std::string enter_own_network();

} // namespace harvester::testing
