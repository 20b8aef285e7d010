#pragma once

#include "store/product_record.h"
#include "store/record_store.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace harvester {

class Connection;
class RunJournal;
struct JournalRow;

// The product table zevaro_com_base in the SQLite file zevaro.mdb of the working directory.
// The store never creates the file. Constructing a store opens nothing; every operation opens
// what it needs and fails with SQLite's message when the file or the table is not usable.
//
// The table: column 1 receives the number and is read back by its name Number (letter case
// ignored); columns 2 to 7 receive the six texts by position, whatever their names; later
// columns keep their defaults. Texts are stored as UTF-8, converted from Windows-1251.
class ProductStore : public RecordStore {
public:
    static constexpr const char* default_database = "zevaro.mdb";
    static constexpr const char* table = "zevaro_com_base";
    // How long an operation waits for another program that holds the file locked.
    static constexpr std::chrono::milliseconds default_busy_timeout{5000};

    explicit ProductStore(std::string database_path = default_database,
                          std::chrono::milliseconds busy_timeout = default_busy_timeout);
    ~ProductStore() override;
    ProductStore(const ProductStore&) = delete;
    ProductStore& operator=(const ProductStore&) = delete;

    // The Number of the row appended last (the highest rowid), plus 1; 1 instead of 0, and 1
    // for an empty table or a last row without Number. Opens the file afresh each time, so a
    // run sees the file as it is now, and fails there when the file or the table is unusable.
    std::int32_t next_number() override;
    // All seven values or nothing, committed before it returns. Uses the connection that
    // next_number opened, or opens one. With `journal`, the record's journal entry is written
    // in the same transaction: no kill can part the two.
    void append_record(const ProductRecord& record, const JournalRow* journal = nullptr);
    // Mends a record in place: the table's row of the record's number (the one appended last)
    // takes columns 2 to 7 of `record`, and the journal's entry `journal_entry` becomes
    // `journal`, in one transaction. A row no longer in the table is appended anew.
    // The files stay in the working folder: `files` is never given.
    void rewrite_record(const ProductRecord& record, std::int64_t journal_entry,
                        const JournalRow& journal, const WaitingFiles* files = nullptr) override;

    // A run counts its own numbers here: one harvester writes the file at a time.
    bool numbers_at_commit() const override { return false; }
    // append_record with the entry; the record keeps its number.
    void store_record(ProductRecord& record, JournalRow& journal,
                      const std::function<void(std::int32_t number)>& take_number) override;
    // store_record for each, in order.
    void store_records(const std::vector<NewRecord>& records,
                       const std::function<void(std::int32_t first)>& take_numbers) override;
    // The row appended last with the number, as rewrite_record finds it.
    std::optional<ProductRecord> stored_record(std::int32_t number) override;
    ProductRecord as_stored(const ProductRecord& record) override;
    // The run journal in the same file.
    HarvestJournal& journal() override;

    // The connection, opened and checked as for an append; for the run journal that lives in
    // the same file.
    Connection& connection();

    // Copies what the write-ahead log holds into the file, gives the file back the journal
    // mode it had before, and releases the connection: then the file alone holds every record.
    // The next operation opens it again. Never fails; the destructor does the same.
    void close() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<RunJournal> journal_;
};

// The version of the SQLite library the store runs with, as "3.40.1".
std::string sqlite_library_version();

} // namespace harvester
