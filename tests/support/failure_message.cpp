/*
 * Runs action and returns the message of any Failure it throws, or empty; other exceptions pass
 * through.
 */
#include "support/failure_message.h"

#include "text/failure.h"

namespace harvester::testing {

std::string failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return {};
}

} // namespace harvester::testing
