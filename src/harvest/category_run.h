#pragma once

#include "fetch/page_fetcher.h"
#include "harvest/harvest_settings.h"
#include "harvest/listing_pages.h"
#include "harvest/row_store.h"
#include "harvest/rows_ahead.h"
#include "harvest/run_fetch_events.h"
#include "harvest/run_host.h"
#include "harvest/run_summary.h"
#include "harvest/stored_rows.h"
#include "store/folder_lock.h"
#include "store/harvest_journal.h"
#include "store/record_store.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace harvester {

// What a run shows for an empty address field: "Поле для ввода адреса пустое!".
extern const ByteString empty_address_message;
// What a run or a batch shows when another program harvests in the working folder:
// "В этой папке уже идёт заливка."
extern const ByteString folder_busy_message;

// What the status line shows when a run has harvested its category: "Категория залита".
extern const ByteString category_done_text;

// The working folder's lock; null, with folder_busy_message shown, when another program
// harvests there.
std::shared_ptr<FolderLock> take_folder_lock(RunHost& host);

enum class RunEnd {
    returned,     // the run is over; the window goes on
    program_ends, // a stop request ended the program after a stored record
    folder_busy,  // another program harvests in the working folder: nothing was done
    // A continuation was asked for, and the last run or batch had ended normally: nothing was
    // done.
    nothing_to_continue,
};

// "the last run of http://... ended normally at 2026-01-05T02:41:13Z": `what` and its end as
// the journal has it, or its start where the journal kept no end.
std::string ended_normally(const std::string& what, const std::string& started,
                           const std::string& ended);

// What a batch tells each of its runs.
class BatchRole {
public:
    virtual ~BatchRole() = default;
    // The run's place in the batch; asked once the run has taken its first number, so that
    // the batch's own journal entry is made only for a usable store.
    virtual BatchLine place() = 0;
    // The batch continues an unfinished one: an unfinished run of this line continues too.
    virtual bool resumes() const = 0;
    // The line's run ended normally before, and the continued batch passes over it but for its
    // records whose files are no longer as their entries noted: those alone are mended.
    virtual bool mends_only() const { return false; }
};

// Harvests the category whose address is in the host's address field: the rows of its first
// listing page become numbered records with their page copies and pictures; the page after it
// is fetched only to choose how the run ends. Failures are not caught: they leave run(), and
// the records stored before them stay stored. The run's start and end, and the faults of its
// fetches, go to the harvest log; while a fetch waits to try again the host handles its input.
//
// The run holds the working folder's lock from before its first number to its end, and keeps
// its journal (RunJournal): how it ended, its mode, and the row of every record it stored. A run
// whose address's last run did not end normally may continue that run (the host decides, or the
// batch), in the mode that run began in: the rows already stored are skipped, each row matched
// to a stored one by its identity, the k-th such row to the k-th stored, and the rest are stored
// as always; a continued update matches them to what every earlier run stored, as an update
// does. A run asked only to continue (RunHost::start_over_after_end) whose address's last run
// ended normally does nothing.
class CategoryRun {
public:
    CategoryRun(RunHost& host, RecordStore& store, const HarvestSettings& settings,
                BatchRole* batch = nullptr);
    ~CategoryRun();
    CategoryRun(const CategoryRun&) = delete;
    CategoryRun& operator=(const CategoryRun&) = delete;

    RunEnd run();
    // What the run did; complete once run() has returned or failed.
    const RunSummary& summary() const { return summary_; }

private:
    enum class RowOutcome { next_row, page_done, program_ends };

    // A row of a listing page's table line, and whether it is passed over: a run before stored
    // it whole (or, mending only, it has no record to mend). Rows are numbered in the order of
    // the category, across its pages.
    struct PlannedRow {
        ListingRow row;
        bool stored_before = false;
        std::size_t sequence = 0;
        // The stored record that did not come whole, which the row mends.
        std::optional<JournalRecord> mended;
        // The values the row of a record the site may have changed holds: it is fetched again,
        // and rewritten where it differs.
        std::optional<ProductRecord> changed_from;
        // How a refresh asks for the files of such a record again.
        std::optional<RefreshAsk> ask = std::nullopt;
    };
    // A listing page read before its turn, its rows planned already; or the failure that
    // reading it raised, which waits for its turn too.
    struct PageAhead {
        ListingPages::Page page;
        std::size_t rows_begin = 0; // the sequence of its first row
        std::size_t rows_end = 0;   // the sequence after its last row
        std::exception_ptr failure;
    };

    // The steps in order (category_run.cpp).
    RunEnd run_steps();
    bool start();
    ListingPages::Page read_listing_page();
    ListingPages::Page next_page();
    void plan_rows(std::vector<ListingRow>& rows);
    bool read_page_ahead();
    void queue_rows_ahead();

    // The listing pages fetched over the rows' connections (category_run_listing.cpp).
    bool listing_goes_on() const;
    void ask_for_listing_page();
    void read_listing_fetched(const page_fetcher::FetchedBody& body);
    RowOutcome store_next_row();

    // The journal entry begun or continued (category_run_journal.cpp).
    bool nothing_to_continue(const ByteString& address);
    void begin_journal(const ByteString& address);
    void begin_update(HarvestJournal& journal, const ByteString& address,
                      const JournalRun* unfinished);
    void begin_mending(HarvestJournal& journal, const ByteString& address,
                       const JournalRun& finished);
    bool skips(const std::optional<JournalRecord>& stored) const;
    std::int64_t journal_run();

    // What an update finds changed (category_run_changes.cpp).
    void plan_change(PlannedRow& planned, const std::optional<JournalRecord>& stored);
    void note_gone_and_back();

    // The commits and the end (category_run_end.cpp).
    void commit_rows();
    void commit_rows_beside();
    void store_synced_rows();
    void store_synced_rows_between();
    void count_row(const ProductRecord& record, RowStored how);
    void commit_after_failure();
    void note_end(RunState state);
    void log_end(const std::string& how);
    void summarise();
    void end_with_max_pages();
    void finish();

    RunHost& host_;
    RecordStore& store_;
    const HarvestSettings settings_;
    BatchRole* batch_;
    std::shared_ptr<FolderLock> lock_;
    // Why start() refused: folder_busy, nothing_to_continue, or returned for an empty address.
    RunEnd not_started_ = RunEnd::returned;
    // The listing page's fetches are logged as its own, the others under their record.
    bool fetching_listing_ = false;
    RunFetchEvents events_{host_, settings_.log, [this] {
                               return fetching_listing_ ? std::string("listing page")
                                                        : RunFetchEvents::record(row_number_);
                           }};
    page_fetcher::SessionGuard session_;
    bool started_ = false;
    std::chrono::steady_clock::time_point started_at_;
    RunSummary summary_;
    std::int32_t first_number_ = 0;
    std::int32_t last_number_ = 0; // of the record stored last
    std::int64_t stored_ = 0;
    std::int64_t mended_ = 0;
    std::int64_t skipped_ = 0; // rows whose record was stored whole before
    std::int64_t changed_ = 0;
    // The numbers of the records noted gone before the run, and the history lines of those the
    // listing gives again, noted at the run's end.
    std::set<std::int32_t> gone_before_;
    std::vector<ChangeLine> back_;

    ByteString run_address_;  // as typed
    std::int64_t run_id_ = 0; // 0 until the run's journal entry is made
    RunMode mode_ = RunMode::harvest;
    bool resumed_ = false;
    // A finished category passed over by a continued batch: only the records whose files are
    // no longer as noted are mended, and the run's end stays as it was.
    bool mends_only_ = false;
    StoredRows stored_before_;

    std::optional<ListingPages> pages_;
    ListingPages::Page page_; // the page whose rows are stored now
    std::deque<PageAhead> pages_ahead_;
    std::int32_t number_ = 0;
    // The number of the row being stored: number_, or that of the record it mends.
    std::int32_t row_number_ = 0;
    RowStore row_store_{store_, settings_.commits};
    // The rows of the current page and of the pages read ahead, in order.
    std::deque<PlannedRow> rows_;
    std::size_t next_sequence_ = 0;
    // The sequences of the current page's first row and of the one after its last.
    std::size_t page_rows_begin_ = 0;
    std::size_t page_rows_end_ = 0;
    // With several connections: the fetches of the rows ahead, and the next row to queue with
    // the number it will be stored under.
    int connections_ = 1;
    std::unique_ptr<RowsAhead> ahead_;
    std::size_t next_to_queue_ = 0;
    std::int32_t number_to_queue_ = 0;
};

} // namespace harvester
