#pragma once

#include "store/product_record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace harvester {

class HarvestJournal;
struct JournalRow;

// Where a harvest keeps its records and its run journal: zevaro.mdb (ProductStore) or a shared
// PostgreSQL database (PgRecordStore). The run, the row store, the batch and the journal see
// only this.
class RecordStore {
public:
    virtual ~RecordStore() = default;

    // The number the run's first record gets when nobody else appends meanwhile.
    virtual std::int32_t next_number() = 0;
    // Whether a record takes its number only when it is stored, because other harvesters
    // append to the same table: its files are then written under names of their own until
    // store_record gives it the number.
    virtual bool numbers_at_commit() const = 0;
    // Stores `record` with its journal entry `journal`, committed before it returns. A store
    // that numbers at commit takes the number under its lock and calls `take_number` with it
    // before the commit: that names the files by it, and gives it to the record and the entry.
    virtual void store_record(ProductRecord& record, JournalRow& journal,
                              const std::function<void(std::int32_t number)>& take_number) = 0;
    // A record and its journal entry, for store_records.
    struct NewRecord {
        ProductRecord* record;
        JournalRow* journal;
    };
    // Stores `records` in order, each with its entry: a store that numbers at commit takes the
    // first number under its lock, calls `take_numbers` with it (the k-th record takes the k-th
    // number from it on, wrapping as a run counts), and commits them all in one transaction.
    virtual void store_records(const std::vector<NewRecord>& records,
                               const std::function<void(std::int32_t first)>& take_numbers) = 0;
    // Mends a stored record in place, and its journal entry `journal_entry` becomes `journal`.
    virtual void rewrite_record(const ProductRecord& record, std::int64_t journal_entry,
                                const JournalRow& journal) = 0;
    // The values of the record `number` as its table row holds them now, the texts back in
    // Windows-1251; none where no row has the number.
    virtual std::optional<ProductRecord> stored_record(std::int32_t number) = 0;
    // `record` as its table row would hold it: the texts cut to their columns' sizes.
    virtual ProductRecord as_stored(const ProductRecord& record) = 0;
    virtual HarvestJournal& journal() = 0;
    // Lets go of what the store must not hold between runs; the next operation opens it again.
    // Never fails.
    virtual void close() = 0;
};

// Closes `store` when it goes, whichever way the scope is left: a batch's journal writes between
// its runs leave the store open, and the store alone holds everything once the batch is over.
class StoreClosing {
public:
    explicit StoreClosing(RecordStore& store) : store_(store) {}
    ~StoreClosing() { store_.close(); }
    StoreClosing(const StoreClosing&) = delete;
    StoreClosing& operator=(const StoreClosing&) = delete;

private:
    RecordStore& store_;
};

} // namespace harvester
