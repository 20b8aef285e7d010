#pragma once

#include "store/product_record.h"
#include "store/record_files.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace harvester {

class PgConnection;
class PgAppend;
class PgPipeline;

// The product table zevaro_com_base in a PostgreSQL database that several harvesters, on
// several machines, append to at once. Constructing a store connects to nothing; every
// operation connects when it has no connection, and fails with libpq's or the server's
// message. A broken connection is let go, and the next operation connects again.
//
// The table is used as the SQLite store uses its own: column 1 receives the number and is read
// back by its name Number (letter case ignored), columns 2 to 7 receive the six texts by
// position, long texts are cut to a character column's size, an empty page text is NULL, later
// columns keep their defaults. Texts are stored as UTF-8 converted from Windows-1251, the same
// way as in SQLite, so every byte reads back as it was; only the byte 00, which PostgreSQL
// keeps in no text (and the harvest's texts end before), makes the server refuse the row.
//
// PostgreSQL keeps no order of rows: the table's identity column does (append_order in a table
// the store made), and "the last row" is the one with the largest value in it.
//
// Numbers: an append takes its number inside its own transaction, under an advisory lock held
// from reading the last row to the commit, so that no two writers ever get the same number:
//
//     PgAppend append = store.begin_append();    // the lock, and the number after the last row
//     write the page copy and the picture named append.number()
//     append.commit(record);                     // record.number == append.number()
//
// One harvester alone gets the numbers it gets from the SQLite store: next_number() at the
// start of a run, then one more for each record.
class PgStore {
public:
    static constexpr const char* table = "zevaro_com_base";

    explicit PgStore(std::string connection_string);
    ~PgStore();
    PgStore(const PgStore&) = delete;
    PgStore& operator=(const PgStore&) = delete;

    // The number after the last row's Number, 1 instead of 0, 1 for an empty table or a last
    // row without Number; what the run's first begin_append gives when nobody else appends
    // meanwhile. Reads the table's columns afresh, so a run sees the table as it is now. Marks
    // the start of a run for begin_append.
    std::int32_t next_number();

    // Begins the append of one record: a transaction, the lock, and its number. While this
    // store's last append is the last row of the run, the number is one more than that one's,
    // wrapping from 2147483647 to -2147483648 as a run counts; otherwise it is the number after
    // the last row, as next_number says. Other writers' appends wait until this one commits or
    // is let go. One append at a time per store; the store must outlive it.
    PgAppend begin_append();

    // All seven values with the record's own number, or nothing, committed before it returns,
    // under the same lock as begin_append.
    void append_record(const ProductRecord& record);

    // Mends record record.number in place, as the SQLite store does: the last row with that
    // Number takes columns 2 to 7 of `record`, or the record is appended anew where no row has
    // it; `with` writes on the same transaction (the journal's entry), under the same lock.
    void rewrite_record(const ProductRecord& record,
                        const std::function<void(PgConnection&)>& with);

    // The last row numbered `number`, its texts back in Windows-1251; none where no row has it.
    std::optional<ProductRecord> stored_record(std::int32_t number);
    // `record` with its texts cut to the sizes of their columns, as the row would hold them.
    ProductRecord as_stored(const ProductRecord& record);
    // The size and digest of record `number`'s picture as the database keeps it, worked out by
    // the server; none where it keeps none.
    std::optional<FileNote> stored_picture(std::int32_t number);
    // The same of its page copy.
    std::optional<FileNote> stored_page_copy(std::int32_t number);

    // Lets the connection go; the next operation connects again. The destructor does the same.
    void close();

private:
    friend class PgAppend;
    // The size and digest of the file in `column` of harvester_record_files.
    std::optional<FileNote> stored_file(std::int32_t number, const std::string& column);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Begins a transaction on `db` that holds the lock every writer of record numbers takes, and
// waits for it while another writer holds it. It ends with the transaction.
void begin_locked_transaction(PgConnection& db);

// One record's append: an open transaction holding the number lock. Let go without commit, it
// rolls back and stores nothing.
class PgAppend {
public:
    PgAppend(PgAppend&& other) noexcept;
    PgAppend& operator=(PgAppend&&) = delete;
    ~PgAppend();

    // The number the (first) record is stored under, and its files are named by.
    std::int32_t number() const { return number_; }

    // Places the record's seven values, not yet committed. The first record's number must be
    // number(), each further one's the number after the one before: a group of records stored
    // in one transaction, under one lock, numbered one after another.
    void insert(const ProductRecord& record);
    // The transaction's connection, for what else is written with the record (the run
    // journal's entry).
    PgConnection& connection();
    // Commits what was placed; fails with the server's message, and then nothing is stored.
    void commit();
    void commit(const ProductRecord& record)
    {
        insert(record);
        commit();
    }
    // Places `records` and commits them, sent in one pipeline without waiting for each answer:
    // numbered as insert() requires, each row followed by what `with` sends for it (its journal
    // entry, its files). Fails as commit() does, and then nothing is stored.
    void commit_all(const std::vector<const ProductRecord*>& records,
                    const std::function<void(PgPipeline&, std::size_t)>& with);

private:
    friend class PgStore;
    PgAppend(PgStore::Impl& store, std::int32_t number) : store_(&store), number_(number) {}

    PgStore::Impl* store_;
    std::int32_t number_;
    std::int64_t order_ = 0; // the last inserted row's place in the order of appending
    std::int32_t last_number_ = 0;
    bool inserted_ = false;
};

} // namespace harvester
