#pragma once

#include "store/postgres/pg_run_journal.h"
#include "store/postgres/pg_store.h"
#include "store/record_store.h"

#include <optional>
#include <string>

namespace harvester {

// A harvest's records and journal in a shared PostgreSQL database: the product table of
// PgStore and the journal of PgRunJournal, each on a connection of its own. Every record takes
// its number when it is stored, under the lock of PgAppend, with its journal entry in the same
// transaction.
class PgRecordStore : public RecordStore {
public:
    explicit PgRecordStore(const std::string& connection_string);

    std::int32_t next_number() override { return store_.next_number(); }
    bool numbers_at_commit() const override { return true; }
    // The files go into the database with their record (pg_record_files.h).
    bool keeps_files() const override { return true; }
    void store_record(ProductRecord& record, JournalRow& journal,
                      const std::function<void(std::int32_t number)>& take_number) override;
    void store_records(const std::vector<NewRecord>& records,
                       const std::function<void(std::int32_t first)>& take_numbers) override;
    void rewrite_record(const ProductRecord& record, std::int64_t journal_entry,
                        const JournalRow& journal, const WaitingFiles* files = nullptr) override;
    std::optional<ProductRecord> stored_record(std::int32_t number) override
    {
        return store_.stored_record(number);
    }
    ProductRecord as_stored(const ProductRecord& record) override
    {
        return store_.as_stored(record);
    }
    std::optional<FileNote> stored_picture(std::int32_t number) override
    {
        return store_.stored_picture(number);
    }
    std::optional<FileNote> stored_page_copy(std::int32_t number) override
    {
        return store_.stored_page_copy(number);
    }
    HarvestJournal& journal() override { return journal_; }
    void commit_under(const std::optional<LineLease>& lease) override { lease_ = lease; }
    void close() override;

private:
    PgStore store_;
    PgRunJournal journal_;
    std::optional<LineLease> lease_; // checked in each commit's transaction
};

} // namespace harvester
