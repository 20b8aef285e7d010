#include "harvest/category_run.h"

#include "store/line_lease.h"
#include "store/record_number.h"
#include "text/failure.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harvester {

// "Поле для ввода адреса пустое!"
const ByteString empty_address_message = "\xCF\xEE\xEB\xE5 \xE4\xEB\xFF \xE2\xE2\xEE\xE4\xE0 "
                                         "\xE0\xE4\xF0\xE5\xF1\xE0 \xEF\xF3\xF1\xF2\xEE\xE5!";

// "В этой папке уже идёт заливка."
const ByteString folder_busy_message = "\xC2 \xFD\xF2\xEE\xE9 \xEF\xE0\xEF\xEA\xE5 \xF3\xE6\xE5 "
                                       "\xE8\xE4\xB8\xF2 \xE7\xE0\xEB\xE8\xE2\xEA\xE0.";

// "Категория залита"
const ByteString category_done_text = "\xCA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xFF "
                                      "\xE7\xE0\xEB\xE8\xF2\xE0";

CategoryRun::CategoryRun(RunHost& host, RecordStore& store, const HarvestSettings& settings,
                         BatchRole* batch)
    : host_(host), store_(store), settings_(settings), batch_(batch)
{
}

CategoryRun::~CategoryRun()
{
    // Whatever way the run ends, the session it opened goes with it, and the database file
    // alone holds every record stored.
    ahead_.reset();
    session_.close();
    store_.close();
}

RunEnd CategoryRun::run()
{
    try {
        const RunEnd end = run_steps();
        if (started_) {
            const bool stopped = end == RunEnd::program_ends;
            note_end(stopped ? RunState::stopped : RunState::ended);
            log_end(stopped ? "stopped" : "normal end");
            summarise();
        }
        return end;
    } catch (const LineLeaseLost& lost) {
        // The line and its run are another harvester's now: nothing more is committed or
        // noted for them here.
        if (started_) {
            log_end(std::string("lease lost: ") + lost.what());
            summarise();
        }
        throw;
    } catch (const std::exception& failure) {
        if (started_) {
            commit_after_failure();
            note_end(RunState::failed);
            const std::string detail = failure_detail(failure);
            log_end(std::string("failure: ") + failure.what()
                    + (detail.empty() ? std::string() : "; " + detail));
            summarise();
        }
        throw;
    }
}

// The run's steps: the start, then each listing page in turn and the rows of those whose rows
// are read, until a page ends the category.
RunEnd CategoryRun::run_steps()
{
    if (!start())
        return not_started_;

    for (;;) {
        page_ = next_page();
        switch (page_.outcome) {
        case ListingPages::Outcome::plain_end:
            commit_rows();
            note_gone_and_back();
            host_.set_status_text(category_done_text);
            return RunEnd::returned;
        case ListingPages::Outcome::finished_end:
            commit_rows();
            note_gone_and_back();
            if (pages_->stopped_at_max_pages())
                end_with_max_pages();
            finish();
            return RunEnd::returned;
        case ListingPages::Outcome::no_rows:
            continue;
        case ListingPages::Outcome::stopped:
            commit_rows();
            host_.end_program();
            return RunEnd::program_ends;
        case ListingPages::Outcome::rows:
            break;
        }
        if (pages_->every_page())
            host_.page_found(page_.number, page_.pages);
        host_.rows_found(static_cast<std::int32_t>(page_rows_end_ - page_rows_begin_));

        RowOutcome outcome;
        do
            outcome = store_next_row();
        while (outcome == RowOutcome::next_row);
        if (outcome == RowOutcome::program_ends)
            return RunEnd::program_ends;
    }
}

std::shared_ptr<FolderLock> take_folder_lock(RunHost& host)
{
    std::shared_ptr<FolderLock> lock = FolderLock::take();
    if (!lock)
        host.show_message(folder_busy_message);
    return lock;
}

// Refuses an empty address and a working folder where another program harvests; opens the
// session, takes the first record number and begins or continues the run's journal.
bool CategoryRun::start()
{
    host_.set_normal_look();
    const ByteString address = host_.address_text();
    if (address.empty()) {
        host_.show_message(empty_address_message);
        return false;
    }
    lock_ = take_folder_lock(host_);
    if (!lock_) {
        not_started_ = RunEnd::folder_busy;
        return false;
    }
    started_at_ = std::chrono::steady_clock::now();
    RowsAhead::remove_leftovers();
    RowStore::remove_leftovers();
    // The records of a group synced beside are stored also while a slow fetch goes on.
    events_.on_ticks([this] { store_synced_rows_between(); });
    session_.open(settings_.fetch, &events_);
    connections_ = std::clamp(settings_.fetch.connections, 1, page_fetcher::most_connections);
    if (connections_ > 1)
        ahead_ = std::make_unique<RowsAhead>(connections_, [this](std::int32_t number) {
            return std::make_unique<RunFetchEvents>(host_, settings_.log, [number] {
                return RunFetchEvents::record(number);
            });
        });
    pages_.emplace(host_, settings_.all_pages, settings_.max_pages);
    run_address_ = address;
    number_ = store_.next_number();
    row_number_ = number_;
    number_to_queue_ = number_;
    first_number_ = number_;
    if (nothing_to_continue(address)) {
        not_started_ = RunEnd::nothing_to_continue;
        return false;
    }
    if (settings_.robots)
        settings_.robots->obey(address, settings_.fetch.user_agent, events_,
                               std::chrono::steady_clock::now());
    started_ = true;
    begin_journal(address);
    return true;
}

// Reads the next listing page, whose fetches the log names as the listing page's.
ListingPages::Page CategoryRun::read_listing_page()
{
    struct Listing {
        bool& fetching;
        explicit Listing(bool& f) : fetching(f) { fetching = true; }
        ~Listing() { fetching = false; }
    } listing{fetching_listing_};
    return pages_->read_next_page();
}

// The next listing page: the one read ahead, or the one read now.
ListingPages::Page CategoryRun::next_page()
{
    if (pages_ahead_.empty() && ahead_ && ahead_->listing_page_queued())
        read_listing_fetched(ahead_->take_listing_page([this] {
            host_.handle_waiting_input();
            store_synced_rows_between();
        }));
    if (pages_ahead_.empty()) {
        ListingPages::Page page = read_listing_page();
        page_rows_begin_ = next_sequence_;
        plan_rows(page.rows);
        page_rows_end_ = next_sequence_;
        return page;
    }
    PageAhead ahead = std::move(pages_ahead_.front());
    pages_ahead_.pop_front();
    if (ahead.failure)
        std::rethrow_exception(ahead.failure);
    page_rows_begin_ = ahead.rows_begin;
    page_rows_end_ = ahead.rows_end;
    return std::move(ahead.page);
}

// Plans the rows of the listing page just read, behind those planned before. A continued run,
// or one that keeps the folder current, knows here which of them were stored before: a record
// that came whole is skipped, one that did not is fetched again and mended in place.
void CategoryRun::plan_rows(std::vector<ListingRow>& rows)
{
    for (ListingRow& row : rows) {
        std::optional<JournalRecord> stored = stored_before_.take(row);
        const bool skipped = skips(stored);
        PlannedRow planned{std::move(row), skipped, next_sequence_++,
                           skipped ? std::nullopt : stored, std::nullopt};
        plan_change(planned, stored);
        skipped_ += planned.stored_before && stored ? 1 : 0;
        rows_.push_back(std::move(planned));
    }
    rows.clear();
}

// With every page read, the next listing page is read while the rows of the one before are
// still being stored, so that the connections do not drain at each page: once the fetch asked
// for when the page before was read is done. False when there is no page to read now.
bool CategoryRun::read_page_ahead()
{
    if (!ahead_->listing_page_done())
        return false;
    read_listing_fetched(ahead_->take_listing_page([] {}));
    return true;
}

// Keeps the fetches of up to twice as many rows as there are connections under way, from the
// row about to be stored on.
void CategoryRun::queue_rows_ahead()
{
    const std::size_t most_ahead = 2 * static_cast<std::size_t>(connections_);
    // Rows stored before leave the plan without being queued.
    next_to_queue_ = std::max(next_to_queue_, rows_.front().sequence);
    ask_for_listing_page();
    for (;;) {
        while (next_to_queue_ < next_sequence_ && ahead_->rows_queued() < most_ahead) {
            const PlannedRow& planned = rows_[next_to_queue_ - rows_.front().sequence];
            if (planned.mended) {
                ahead_->queue(planned.sequence, planned.row, planned.mended->number, planned.ask);
            } else if (!planned.stored_before) {
                ahead_->queue(planned.sequence, planned.row, number_to_queue_);
                number_to_queue_ = wrapping_increment(number_to_queue_);
            }
            ++next_to_queue_;
        }
        if (ahead_->rows_queued() >= most_ahead || !read_page_ahead())
            return;
    }
}

// Shows the next row of the table line and writes its files, then commits the rows written
// when they are due or a stop was asked for.
CategoryRun::RowOutcome CategoryRun::store_next_row()
{
    if (rows_.empty() || rows_.front().sequence >= page_rows_end_)
        return RowOutcome::page_done;
    if (rows_.front().stored_before) {
        rows_.pop_front();
        return RowOutcome::next_row;
    }
    if (ahead_)
        queue_rows_ahead();
    PlannedRow& planned = rows_.front();
    ListingRow& row = planned.row;

    host_.show_row(page_.category, row.name);
    host_.handle_waiting_input();

    std::optional<FetchedRow> fetched;
    if (ahead_)
        fetched = ahead_->take(planned.sequence, [this] {
            host_.handle_waiting_input();
            store_synced_rows_between();
        });
    // A record mended keeps its number; the others take the next one.
    const std::optional<JournalRecord> mended = std::move(planned.mended);
    const std::optional<ProductRecord> changed_from = std::move(planned.changed_from);
    const std::optional<RefreshAsk> ask = std::move(planned.ask);
    row_number_ = mended ? mended->number : number_;
    row_store_.write_row(row, page_.category, row_number_, fetched ? &*fetched : nullptr,
                         mended ? &*mended : nullptr, changed_from ? &*changed_from : nullptr,
                         ask ? &*ask : nullptr);
    rows_.pop_front();
    if (!mended)
        number_ = wrapping_increment(number_);

    const bool stop = host_.stop_requested();
    // Over several connections the rows ahead are fetched while a group is synced beside them.
    // Over one, the group is committed right after its last row, as its records are awaited
    // there: a sync beside would show each group's records only one fetch later.
    if (stop || (!ahead_ && row_store_.commit_due()))
        commit_rows();
    else if (row_store_.commit_due())
        commit_rows_beside();
    else
        store_synced_rows();
    if (stop) {
        host_.end_program();
        return RowOutcome::program_ends;
    }
    return RowOutcome::next_row;
}

} // namespace harvester
