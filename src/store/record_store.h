#pragma once

#include "store/file_names.h"
#include "store/line_lease.h"
#include "store/product_record.h"
#include "store/record_files.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace harvester {

class HarvestJournal;
struct JournalRow;

// Where the page copy and picture of a record wait, written, for a store that keeps them itself
// (keeps_files): a path relative to the working folder, empty for a file the record has not. A
// path where no file is left (a picture address that gave nothing) is no file either.
// A file `kept` is left as the store holds it.
struct WaitingFiles {
    ByteString page_copy;
    ByteString picture;
    bool page_copy_kept = false;
    bool picture_kept = false;
};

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
    // Whether the store keeps each record's page copy and picture itself, stored in the
    // transaction that stores the record (and replaced in the one that mends it), rather than
    // in html/ and images/ of the working folder: store_records and rewrite_record are then
    // given where the files wait.
    virtual bool keeps_files() const { return false; }
    // Stores `record` with its journal entry `journal`, committed before it returns. A store
    // that numbers at commit takes the number under its lock and calls `take_number` with it
    // before the commit: that names the files by it, and gives it to the record and the entry.
    virtual void store_record(ProductRecord& record, JournalRow& journal,
                              const std::function<void(std::int32_t number)>& take_number) = 0;
    // A record and its journal entry, for store_records.
    struct NewRecord {
        ProductRecord* record;
        JournalRow* journal;
        // Only for a store that keeps_files.
        const WaitingFiles* files = nullptr;
    };
    // Stores `records` in order, each with its entry: a store that numbers at commit takes the
    // first number under its lock, calls `take_numbers` with it (the k-th record takes the k-th
    // number from it on, wrapping as a run counts), and commits them all in one transaction.
    virtual void store_records(const std::vector<NewRecord>& records,
                               const std::function<void(std::int32_t first)>& take_numbers) = 0;
    // Mends a stored record in place, and its journal entry `journal_entry` becomes `journal`;
    // a store that keeps_files replaces the record's files with `files` in the same transaction.
    virtual void rewrite_record(const ProductRecord& record, std::int64_t journal_entry,
                                const JournalRow& journal, const WaitingFiles* files = nullptr) = 0;
    // The values of the record `number` as its table row holds them now, the texts back in
    // Windows-1251; none where no row has the number.
    virtual std::optional<ProductRecord> stored_record(std::int32_t number) = 0;
    // `record` as its table row would hold it: the texts cut to their columns' sizes.
    virtual ProductRecord as_stored(const ProductRecord& record) = 0;
    // The note of record `number`'s picture as the store holds it now: in the working folder,
    // unless the store keeps the files itself; none where it has none.
    virtual std::optional<FileNote> stored_picture(std::int32_t number)
    {
        return note_of_file(image_path(number));
    }
    // The same of its page copy.
    virtual std::optional<FileNote> stored_page_copy(std::int32_t number)
    {
        return note_of_file(page_copy_path(number));
    }
    virtual HarvestJournal& journal() = 0;
    // From now on every commit of records checks first, in its own transaction, that `lease`
    // still holds, and fails with LineLeaseLost, storing nothing, when it does not; none for
    // commits without a lease. Only a store shared with other harvesters has leases.
    virtual void commit_under(const std::optional<LineLease>& lease) { (void)lease; }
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
