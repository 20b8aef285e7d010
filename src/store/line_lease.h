#pragma once

#include "text/failure.h"

#include <cstdint>
#include <string>

namespace harvester {

// A shared batch's line as a harvester holds it: for as long as its lease, which the harvester
// renews while it works, still names this token and has not run out. Another harvester takes a
// line whose lease ran out, and resumes it from the run journal.
struct LineLease {
    std::int64_t batch = 0;
    std::int32_t line = 0;
    std::int64_t token = 0;
};

// What a commit under a lease fails with once the lease no longer holds: its transaction rolled
// back, nothing of it stored, and the line another harvester's.
class LineLeaseLost : public Failure {
public:
    explicit LineLeaseLost(const std::string& message) : Failure(message) {}
};

} // namespace harvester
