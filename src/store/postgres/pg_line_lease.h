#pragma once

#include "store/line_lease.h"
#include "text/byte_string.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace harvester {

class PgConnection;

// The leases by which harvesters hold the lines of a shared batch (harvester_batch_lines): a
// line is held by the harvester its lease names (the program's name, its host and its process)
// until the lease's expiry, which the holder moves on while it works. Every step is one short
// statement, committed at once, and every time is the server's, so that the machines' clocks
// do not matter: no transaction stays open while a line is harvested, and a connection lost
// costs nothing but its next statement.

// The longest lease: a harvester that vanished holds its line at most this long.
constexpr std::chrono::milliseconds longest_line_lease{30000};

// Who takes the lines: this process on this host.
struct LeaseHolder {
    std::string name;
    std::string host;
    std::int64_t process = 0;

    static LeaseHolder this_process();
};

struct LeasedLine {
    LineLease lease;
    ByteString text;
};

// Takes the first line of `batch`, in the list's order, that is not done and whose lease (if
// any) ran out, with a lease of `length` under a fresh token; none when no such line is left.
std::optional<LeasedLine> take_leased_line(PgConnection& db, std::int64_t batch,
                                           const LeaseHolder& holder,
                                           std::chrono::milliseconds length);
// Moves the lease's expiry to `length` from now; false when it is no longer this lease (another
// harvester took the line over, or it is done).
bool renew_line_lease(PgConnection& db, const LineLease& lease, std::chrono::milliseconds length);
// Notes the line done and ends its lease; false, and nothing changed, when the lease is another's.
bool finish_leased_line(PgConnection& db, const LineLease& lease);
// Ends the lease, so that the next taker may take the line at once; nothing when it is another's.
void release_line_lease(PgConnection& db, const LineLease& lease);
// Inside the caller's transaction: fails with LineLeaseLost unless the lease is still this one
// and has not run out, and keeps the line's row locked until the transaction ends, so that no
// taker takes the line over before the commit.
void check_line_lease(PgConnection& db, const LineLease& lease);

// Renews a lease every third of its length, on a connection of its own in a thread of its own,
// until it goes; a connection that broke is opened again at the next turn. Renewing is only
// what keeps other takers away: whether the lease holds is checked in each commit's own
// transaction (check_line_lease).
class PgLeaseRenewal {
public:
    PgLeaseRenewal(std::string connection_string, LineLease lease,
                   std::chrono::milliseconds length);
    ~PgLeaseRenewal();
    PgLeaseRenewal(const PgLeaseRenewal&) = delete;
    PgLeaseRenewal& operator=(const PgLeaseRenewal&) = delete;

private:
    void renew_until_stopped();

    const std::string connection_string_;
    const LineLease lease_;
    const std::chrono::milliseconds length_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace harvester
