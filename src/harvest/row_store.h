#pragma once

#include "harvest/harvest_settings.h"
#include "harvest/listing_reader.h"
#include "harvest/refresh_ask.h"
#include "harvest/rows_ahead.h"
#include "store/harvest_journal.h"
#include "store/product_record.h"
#include "store/record_files.h"
#include "store/record_store.h"
#include "store/sync_beside.h"
#include "text/line_list.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

namespace harvester {

// What a commit did with a row written.
enum class RowStored {
    appended,            // a new record, whole
    appended_incomplete, // a new record whose product page or picture did not come whole
    mended,              // a stored record rewritten with a fetch that came whole
    still_incomplete,    // a stored record rewritten with a fetch no worse, still not whole
    kept,                // a stored record left as it was: the fetch would have made it worse
    kept_as_stored,      // a record stored whole left as it was: its fetch again failed
    changed,             // a stored record rewritten because the site changed it
    unchanged,           // a stored record fetched again and found as it was: nothing written
};

// Stores listing rows as records. A row's page copy and picture are written at its turn and
// its record kept; commit() then syncs the files of the rows written so far to the disk (with
// their folders where they are new) and only after that stores their records in order, each
// with its journal entry, which notes the files' sizes and digests. The page and picture are
// fetched here, or taken from what was fetched ahead for the row.
//
// Where the store numbers each record at its commit (other harvesters append to the same
// table), a new row's files are written under names of this process's own that no record has,
// and get the names of the number in the commit that takes it: the new rows of a commit are
// stored in one transaction, numbered one after another. Where the store keeps the files itself
// (a shared database), every row's files wait under such names, unsynced, and go into the store
// in the transaction of their record; then they are removed, and html/ and images/ keep none.
class RowStore {
public:
    RowStore(RecordStore& store, const CommitGroups& groups) : store_(store), groups_(groups) {}
    // Removes the files of rows that never got their number.
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // Removes the files that a harvester killed before their commit left waiting in html/ and
    // images/ of the working folder; for the start of a run, with the folder locked.
    static void remove_leftovers();

    // Writes the files of `row` of `category` for record `number`; `fetched` is what the rows
    // ahead brought for it, null to fetch now. The row's texts move into the record, which the
    // next commit() stores. With `mended`, the stored record that the row fetched again mends:
    // its files are written beside the old ones, put in their place once synced, and its row of
    // the table and its journal entry are rewritten; unless what came is worse than what it
    // holds (mend_is_no_worse), when the files written go and the record stays as it was.
    //
    // With `changed_from` too (the values the record's row holds), the record is one the site
    // may have changed: it is rewritten as a mend is only where a value, as the row would hold
    // it, or the picture's bytes differ, with a history line for each; else nothing is written.
    // With `ask` too, its files are asked for as a refresh asks (RefreshAsk): a file found as it
    // was is kept as stored, not written, and a page kept gives the values its row holds.
    void write_row(ListingRow& row, const ByteString& category, std::int32_t number,
                   FetchedRow* fetched, const JournalRecord* mended = nullptr,
                   const ProductRecord* changed_from = nullptr, const RefreshAsk* ask = nullptr);
    // An update notes in the records' history each record it appends or mends.
    void note_history(bool notes) { notes_history_ = notes; }
    // Whether the rows written wait long enough, or are enough, for a commit.
    bool commit_due() const;
    // The bytes of the product pages and pictures written so far, as they came.
    std::int64_t bytes_written() const { return bytes_written_; }
    // Syncs the files of the rows written and stores their records, calling `stored` after each
    // row in order with what became of it (for a record kept as it was, only the number of the
    // record passed counts); `run_id` gives the run's journal entry, asked for after the syncs.
    // On a failure the records stored before it stay stored and the rest are let go, as after a
    // kill.
    // A group whose sync was started beside (commit_beside) is waited for and stored first.
    using Stored = std::function<void(const ProductRecord&, RowStored)>;
    void commit(const std::function<std::int64_t()>& run_id, const Stored& stored);
    // The commit that is due, its files synced on a thread of their own while the next rows are
    // fetched and written; its records are stored once the sync returned, in order, by
    // store_synced() or by the next commit. A group synced before is waited for and stored
    // first. Where the store numbers each record at its commit, this is commit().
    void commit_beside(const std::function<std::int64_t()>& run_id, const Stored& stored);
    // Stores the records of the group synced beside if its sync has returned; nothing while it
    // runs. On a failure of the sync, its records and those of the rows written since are let
    // go, as after a kill.
    void store_synced(const std::function<std::int64_t()>& run_id, const Stored& stored);
    // The same while a fetch waits, so that a group's records are stored soon after its sync
    // returned: a failure is kept and raised by the next store_synced(), commit_beside() or
    // commit(), after the row being written.
    void store_synced_between(const std::function<std::int64_t()>& run_id, const Stored& stored);

private:
    // A file written beside the one it replaces.
    struct Replacement {
        ByteString written;
        ByteString final;
    };
    // The files of a record a refresh found as they were, kept as stored: nothing is written for
    // them, and the store keeps what it has.
    struct KeptFiles {
        bool page_copy = false;
        bool picture = false;
    };
    struct WrittenRow {
        ProductRecord record;
        JournalRow journal;
        std::int64_t mended_entry = 0; // the journal entry of the record mended; 0 for none
        // A mend that would have made the record worse, or a record found as it was: nothing of
        // it is stored.
        bool kept = false;
        bool unchanged = false;
        std::vector<Replacement> replacements;
        // The names the files wait under for the number; empty where the number is known.
        ByteString waiting_page;
        ByteString waiting_picture;
        KeptFiles kept_files = {};
        // The record was stored whole before: a fetch that would make it worse leaves it whole.
        bool stored_whole = false;
    };

    void put_in_place(const std::vector<WrittenRow>& rows);
    void store_in_order(std::vector<WrittenRow>& rows, const std::function<std::int64_t()>& run_id,
                        const Stored& stored);
    void store_beside(const std::function<std::int64_t()>& run_id, const Stored& stored);
    void raise_lost();
    ByteString waiting_name(const ByteString& path);
    void name_by_number(WrittenRow& row, std::int32_t number, std::vector<ByteString>& folders);
    void store_numbered(std::vector<WrittenRow>& rows, std::int64_t run, const Stored& stored);
    static RowStored stored_as(const WrittenRow& row);
    // Into a store that keeps the files: each record with its files, which then go from the
    // folder (row_store_kept_files.cpp).
    void store_keeping_files(std::vector<WrittenRow>& rows, std::int64_t run, const Stored& stored);
    // Removes the files the row waits with.
    void let_go_waiting(WrittenRow& row);
    // Notes in the entry what the record's files were fetched from: the answers' validators, the
    // picture's address, and the listing row's own picture address (row_store_fetched_from.cpp).
    static void note_fetched_from(JournalRow& journal, const page_fetcher::FetchOutcome& page,
                                  const page_fetcher::FetchOutcome& picture,
                                  const ByteString& picture_address,
                                  const ByteString& listing_picture);
    bool found_unchanged(JournalRow& journal, const ProductRecord& record, bool mends,
                         const ProductRecord* changed_from, const ByteString& address,
                         bool picture_kept);
    // What a refresh keeps (row_store_refresh.cpp): the picture fetched into `path`, or saved from
    // what was fetched ahead for it; false where it was asked for conditionally and found as it
    // was, when no file is left.
    bool take_picture(const ByteString& address, const ByteString& path, FetchedRow* fetched,
                      const RefreshAsk* ask, page_fetcher::FetchOutcome& outcome,
                      std::optional<page_fetcher::WrittenFile>& written);
    // A file kept keeps the validators of the answer that gave it, and its note in the entry of a
    // record rewritten is that of the file as the store holds it.
    // Where every row of a commit was found as it was or kept, tells so and gives true: nothing
    // is written, not even the run's journal entry.
    static bool passed_over(const std::vector<WrittenRow>& rows, const Stored& stored);
    static void keep_validators(JournalRow& journal, KeptFiles kept, const RefreshAsk& ask);
    void note_kept_files(JournalRow& journal, KeptFiles kept, std::int32_t number);

    RecordStore& store_;
    const CommitGroups groups_;
    std::vector<WrittenRow> written_;
    std::int64_t bytes_written_ = 0;
    std::chrono::steady_clock::time_point first_written_;
    FileSyncs syncs_;
    // The group whose files are being synced beside, and its sync.
    std::vector<WrittenRow> syncing_;
    SyncBeside beside_;
    // A failure of the group synced beside, seen while a fetch waited.
    std::exception_ptr lost_;
    // The files written under waiting names and not yet named by their number.
    std::vector<ByteString> waiting_;
    std::uint64_t waiting_count_ = 0;
    bool notes_history_ = false;
};

} // namespace harvester
