#pragma once

#include <string>

namespace harvester::testing {

// Once per process: a mount namespace of its own, whose mounts nobody else sees and which go
// with the process, and with the children it starts afterwards. Empty when the process may have
// one, else why not.
const std::string& own_mount_namespace();

} // namespace harvester::testing
