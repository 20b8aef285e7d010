#pragma once

#include "store/harvest_journal.h"
#include "store/line_lease.h"
#include "text/byte_string.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harvester {

class PgLeaseRenewal;

// A batch whose lines several harvesters, on several machines, share through a PostgreSQL
// database, so that each line is harvested once, by whichever harvester is free:
//
//     SharedBatch batch(connection_string, list, lines);
//     while (std::optional<SharedBatch::Line> line = batch.take_next()) {
//         harvest line->text(), its run journaled at line->place()
//         line->done();   // only when its run ended normally
//     }
//
// The list's lines are registered once, with the batch's entry in the run journal, under the
// SHA-256 of the list's bytes and the batch's name, if it was given one: harvesters with the
// same bytes (and name) join the batch wherever their copy of the list lies, a list whose bytes
// changed is another batch. The list's path is only noted. A batch whose every line is done is
// over; the same list started again after that is a new batch.
//
// A taken line is held by a lease (pg_line_lease.h) that names this harvester and runs out
// within 30 s unless renewed, which a thread of the line's own does while the line is held;
// every statement is short and committed at once, so no transaction stays open while the line
// is harvested. When its harvester dies, stalls or loses the database for longer than the
// lease, the line goes to the next harvester that asks, which resumes it from the run journal
// (run_of_batch_line); a line whose run the journal shows ended lost its harvester between that
// end and done(), and only needs done(). The store's commits check the lease in their own
// transactions (RecordStore::commit_under). A failure carries libpq's message or the server's;
// a broken connection is opened again by the next step.
class SharedBatch {
public:
    class Line;

    // Connects, makes the journal's tables where missing, and joins or registers the batch of
    // `list` (its absolute path and the SHA-256 of its bytes) named `name` (empty for none)
    // with `lines`, the list's lines.
    // A line's lease lasts `lease_length` (at most 30 s) from its last renewal.
    SharedBatch(std::string connection_string, ListFile list, const std::vector<ByteString>& lines,
                const ByteString& name = {},
                std::chrono::milliseconds lease_length = std::chrono::seconds(30));
    ~SharedBatch();
    SharedBatch(const SharedBatch&) = delete;
    SharedBatch& operator=(const SharedBatch&) = delete;

    // The batch's id in the run journal.
    std::int64_t id() const;

    // The first line, in the list's order, that is neither done nor held by another harvester,
    // now held by this one; none when no such line is left. One line at a time: it fails
    // while a line taken before is held. The batch must outlive its lines.
    std::optional<Line> take_next();
    // How long until every lease that another harvester holds on a line not done runs out,
    // unless it is renewed; none when no such line is left.
    std::optional<std::chrono::milliseconds> leases_left();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A line held by this harvester. Let go without done(), it is released as it was, for the next
// take_next of any harvester, this one's included.
class SharedBatch::Line {
public:
    Line(Line&& other) noexcept;
    Line& operator=(Line&& other) noexcept;
    ~Line();

    // From 0, in the list's order.
    std::int32_t index() const { return lease_.line; }
    // The lease the line is held by, for the store's commits.
    const LineLease& lease() const { return lease_; }
    // The line's bytes, as registered.
    const ByteString& text() const { return text_; }
    // Where the line's run stands in the batch, for its journal entry.
    BatchLine place() const;

    // Notes the line done and ends its lease, committed before it returns; another harvester
    // never takes it. False, and nothing changed, when the lease was lost to another harvester,
    // which then finds the line's run ended and notes it done itself. Fails with the server's
    // or libpq's message, and the line is then let go.
    bool done();

private:
    friend class SharedBatch;
    Line(SharedBatch::Impl& batch, LineLease lease, ByteString text);
    void release();

    SharedBatch::Impl* batch_; // null once done or released
    LineLease lease_;
    ByteString text_;
    std::unique_ptr<PgLeaseRenewal> renewal_;
};

} // namespace harvester
