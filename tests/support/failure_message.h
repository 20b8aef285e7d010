#pragma once

#include <functional>
#include <string>

namespace harvester::testing {

// The message of the Failure that `action` raises; empty when it raises none.
std::string failure_of(const std::function<void()>& action);

} // namespace harvester::testing
