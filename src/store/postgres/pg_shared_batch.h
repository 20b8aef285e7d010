#pragma once

#include "store/harvest_journal.h"
#include "text/byte_string.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harvester {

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
// A taken line is locked for its harvester (SELECT ... FOR UPDATE SKIP LOCKED) in a
// transaction of the batch's own connection, kept open while the line is harvested: when its
// harvester dies, or its connection breaks, the server ends the lock, and the line goes to the
// next harvester that asks, which resumes it from the run journal (run_of_batch_line); a line
// whose run the journal shows ended lost its harvester between that end and done(), and only
// needs done(). The connection is separate from the store's appends, which commit record by
// record meanwhile. A failure carries libpq's message or the server's.
class SharedBatch {
public:
    class Line;

    // Connects, makes the journal's tables where missing, and joins or registers the batch of
    // `list` (its absolute path and the SHA-256 of its bytes) named `name` (empty for none)
    // with `lines`, the list's lines.
    SharedBatch(std::string connection_string, ListFile list, const std::vector<ByteString>& lines,
                const ByteString& name = {});
    ~SharedBatch();
    SharedBatch(const SharedBatch&) = delete;
    SharedBatch& operator=(const SharedBatch&) = delete;

    // The batch's id in the run journal.
    std::int64_t id() const;

    // The first line, in the list's order, that is neither done nor held by another harvester,
    // now held by this one; none when no such line is left. One line at a time: it fails
    // while a line taken before is held. The batch must outlive its lines.
    std::optional<Line> take_next();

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
    std::int32_t index() const { return index_; }
    // The line's bytes, as registered.
    const ByteString& text() const { return text_; }
    // Where the line's run stands in the batch, for its journal entry.
    BatchLine place() const;

    // Notes the line done and releases it, committed before it returns; another harvester
    // never takes it. Fails, and the line is then let go, when the connection broke meanwhile.
    void done();

private:
    friend class SharedBatch;
    Line(SharedBatch::Impl& batch, std::int32_t index, ByteString text)
        : batch_(&batch), index_(index), text_(std::move(text))
    {
    }
    void release();

    SharedBatch::Impl* batch_; // null once done or released
    std::int32_t index_;
    ByteString text_;
};

} // namespace harvester
