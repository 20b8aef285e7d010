#include "store/postgres/pg_line_lease.h"

#include "store/postgres/pg_handles.h"

#include <unistd.h>

#include <random>
#include <vector>

namespace harvester {

namespace {

// The expiry `length` from the server's now, as parameter `n` holds the milliseconds.
std::string expiry(int n)
{
    return "clock_timestamp() + make_interval(secs => $" + std::to_string(n)
           + "::double precision / 1000)";
}

// A token no other taking of a line gives: random, so that a harvester on another host, or
// this process taking the same line again, never holds the lease of an earlier taking.
std::int64_t fresh_token()
{
    static std::mt19937_64 generator{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32)};
    static std::mutex mutex;
    const std::lock_guard<std::mutex> hold(mutex);
    return static_cast<std::int64_t>(generator() >> 1);
}

// A text the server takes whatever the host's name holds.
std::string plain(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            c = '?';
    return text;
}

std::vector<PgParameter> lease_parameters(const LineLease& lease)
{
    return {PgParameter::big_integer(lease.batch), PgParameter::integer(lease.line),
            PgParameter::big_integer(lease.token)};
}

bool changed_a_row(const PgResult& result)
{
    return std::string(PQcmdTuples(result.get())) == "1";
}

} // namespace

LeaseHolder LeaseHolder::this_process()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return {"harvester", plain(host), static_cast<std::int64_t>(::getpid())};
}

std::optional<LeasedLine> take_leased_line(PgConnection& db, std::int64_t batch,
                                           const LeaseHolder& holder,
                                           std::chrono::milliseconds length)
{
    const std::int64_t token = fresh_token();
    // The row locked by the inner SELECT is read again as the taker before committed it, so
    // two takers never take one line: the second passes over it, or finds its lease new.
    const PgResult taken = db.exec(
        "UPDATE harvester_batch_lines SET holder = $2, holder_host = $3, holder_process = $4, "
        "lease_token = $5, lease_expires = "
            + expiry(6)
            + " WHERE batch = $1 AND line = (SELECT line FROM harvester_batch_lines WHERE "
              "batch = $1 AND NOT done AND (lease_expires IS NULL OR lease_expires <= "
              "clock_timestamp()) ORDER BY line LIMIT 1 FOR UPDATE SKIP LOCKED) "
              "RETURNING line, text",
        {PgParameter::big_integer(batch), PgParameter::text(plain(holder.name)),
         PgParameter::text(plain(holder.host)), PgParameter::big_integer(holder.process),
         PgParameter::big_integer(token), PgParameter::big_integer(length.count())});
    if (PQntuples(taken.get()) != 1)
        return std::nullopt;
    return LeasedLine{{batch, std::stoi(value_text(taken.get(), 0, 0)), token},
                      value_bytes(taken.get(), 0, 1)};
}

bool renew_line_lease(PgConnection& db, const LineLease& lease, std::chrono::milliseconds length)
{
    std::vector<PgParameter> parameters = lease_parameters(lease);
    parameters.push_back(PgParameter::big_integer(length.count()));
    return changed_a_row(
        db.exec("UPDATE harvester_batch_lines SET lease_expires = " + expiry(4)
                    + " WHERE batch = $1 AND line = $2 AND lease_token = $3 AND NOT done",
                parameters));
}

bool finish_leased_line(PgConnection& db, const LineLease& lease)
{
    return changed_a_row(
        db.exec("UPDATE harvester_batch_lines SET done = true, holder = NULL, holder_host = NULL, "
                "holder_process = NULL, lease_token = NULL, lease_expires = NULL WHERE batch = $1 "
                "AND line = $2 AND lease_token = $3",
                lease_parameters(lease)));
}

void release_line_lease(PgConnection& db, const LineLease& lease)
{
    db.exec("UPDATE harvester_batch_lines SET holder = NULL, holder_host = NULL, holder_process = "
            "NULL, lease_token = NULL, lease_expires = NULL WHERE batch = $1 AND line = $2 AND "
            "lease_token = $3",
            lease_parameters(lease));
}

void check_line_lease(PgConnection& db, const LineLease& lease)
{
    const PgResult held =
        db.exec("SELECT 1 FROM harvester_batch_lines WHERE batch = $1 AND line = $2 AND "
                "lease_token = $3 AND lease_expires > clock_timestamp() AND NOT done FOR SHARE",
                lease_parameters(lease));
    if (PQntuples(held.get()) != 1)
        throw LineLeaseLost("The lease of line " + std::to_string(lease.line + 1)
                            + " of the batch ran out, and another harvester may have taken the "
                              "line over: the records in hand were not stored");
}

PgLeaseRenewal::PgLeaseRenewal(std::string connection_string, LineLease lease,
                               std::chrono::milliseconds length)
    : connection_string_(std::move(connection_string)),
      lease_(lease),
      length_(length),
      thread_([this] { renew_until_stopped(); })
{
}

PgLeaseRenewal::~PgLeaseRenewal()
{
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PgLeaseRenewal::renew_until_stopped()
{
    PgConnection db;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        if (wake_.wait_for(hold, length_ / 3, [this] { return stopping_; }))
            return;
        hold.unlock();
        try {
            if (!db.is_open()) {
                db.close();
                db.open(connection_string_);
            }
            // A lease another harvester took is not renewed; the next commit finds it lost.
            if (!renew_line_lease(db, lease_, length_)) {
                hold.lock();
                return;
            }
        } catch (const std::exception&) {
            // The next turn connects again; until then the lease runs on.
            if (!db.is_open())
                db.close();
        }
        hold.lock();
    }
}

} // namespace harvester
