#include "harvest/row_store.h"

#include <exception>
#include <utility>

namespace harvester {

// The commits whose syncs run beside the fetches. A group's records are stored only once its
// own sync has returned, and groups are stored in the order they were written: the records
// reach the database in listing order, each after its files reached the disk.

void RowStore::commit_beside(const std::function<std::int64_t()>& run_id, const Stored& stored)
{
    // Files that wait for their numbers are named and synced inside the commit that numbers
    // them.
    if (store_.numbers_at_commit()) {
        commit(run_id, stored);
        return;
    }
    raise_lost();
    store_beside(run_id, stored);
    if (written_.empty())
        return;
    // A group a refresh found as it was has nothing to sync for.
    if (passed_over(written_, stored)) {
        written_.clear();
        return;
    }
    syncing_ = std::move(written_);
    written_.clear();
    beside_.start(std::exchange(syncs_, FileSyncs()));
}

void RowStore::store_synced(const std::function<std::int64_t()>& run_id, const Stored& stored)
{
    raise_lost();
    if (beside_.returned())
        store_beside(run_id, stored);
}

void RowStore::store_synced_between(const std::function<std::int64_t()>& run_id,
                                    const Stored& stored)
{
    if (lost_ || !beside_.returned())
        return;
    try {
        store_beside(run_id, stored);
    } catch (...) {
        lost_ = std::current_exception();
    }
}

// A failure seen while a fetch waited: the row written since goes with the others.
void RowStore::raise_lost()
{
    if (!lost_)
        return;
    written_.clear();
    syncs_ = FileSyncs();
    std::rethrow_exception(std::exchange(lost_, nullptr));
}

// Waits for the group synced beside, if any, and stores its records.
void RowStore::store_beside(const std::function<std::int64_t()>& run_id, const Stored& stored)
{
    if (!beside_.started())
        return;
    std::vector<WrittenRow> rows = std::move(syncing_);
    syncing_.clear();
    try {
        beside_.wait();
        store_in_order(rows, run_id, stored);
    } catch (...) {
        // The rows written since are not stored either: a record stored after one that was
        // let go would leave a gap in the numbers.
        written_.clear();
        syncs_ = FileSyncs();
        throw;
    }
}

} // namespace harvester
