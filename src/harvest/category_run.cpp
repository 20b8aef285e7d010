#include "harvest/category_run.h"

#include "text/cp1251.h"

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

namespace {

const ByteString category_done_text = "\xCA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xFF "
                                      "\xE7\xE0\xEB\xE8\xF2\xE0"; // "Категория залита"

// Record numbers are 32-bit counters: after 2147483647 comes -2147483648.
std::int32_t wrapping_increment(std::int32_t number)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
}

} // namespace

CategoryRun::CategoryRun(RunHost& host, ProductStore& store, const HarvestSettings& settings,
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
        }
        return end;
    } catch (const std::exception& failure) {
        if (started_) {
            note_end(RunState::failed);
            log_end(std::string("failure: ") + failure.what());
        }
        throw;
    }
}

// "run ended (normal end), 3 records stored, numbers 5 to 7"
void CategoryRun::log_end(const std::string& how)
{
    std::string line = "run ended (" + how + "), " + std::to_string(stored_) + " records stored";
    if (stored_ > 0)
        line +=
            ", numbers " + std::to_string(first_number_) + " to " + std::to_string(last_number_);
    if (resumed_)
        line += ", " + std::to_string(stored_before_.skipped()) + " rows skipped as stored before";
    settings_.log.write_line(line);
}

// The run's steps: the start, then each listing page in turn and the rows of those whose rows
// are read, until a page ends the category.
RunEnd CategoryRun::run_steps()
{
    if (!start())
        return folder_busy_ ? RunEnd::folder_busy : RunEnd::returned;

    for (;;) {
        switch (pages_->read_next_page()) {
        case ListingPages::Outcome::plain_end:
            host_.set_status_text(category_done_text);
            return RunEnd::returned;
        case ListingPages::Outcome::finished_end:
            finish();
            return RunEnd::returned;
        case ListingPages::Outcome::no_rows:
            continue;
        case ListingPages::Outcome::rows:
            break;
        }
        plan_rows();
        host_.rows_found(static_cast<std::int32_t>(rows_.size()));

        RowOutcome outcome;
        do
            outcome = store_next_row();
        while (outcome == RowOutcome::next_row);
        if (outcome == RowOutcome::program_ends)
            return RunEnd::program_ends;
    }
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
    lock_ = FolderLock::take();
    if (!lock_) {
        folder_busy_ = true;
        host_.show_message(folder_busy_message);
        return false;
    }
    session_.open(settings_.fetch, &events_);
    connections_ = std::clamp(settings_.fetch.connections, 1, page_fetcher::most_connections);
    if (connections_ > 1)
        ahead_ = std::make_unique<RowsAhead>(connections_, [this](std::int32_t number) {
            return std::make_unique<RunFetchEvents>(host_, settings_.log,
                                                    [number] { return number; });
        });
    pages_.emplace(host_);
    run_address_ = address;
    number_ = store_.next_number();
    first_number_ = number_;
    started_ = true;
    begin_journal(address);
    return true;
}

// Continues the address's unfinished last run when the batch or the host says so. A new run
// gets its journal entry with its first record, so that until then the run writes nothing
// it did not write before.
void CategoryRun::begin_journal(const ByteString& address)
{
    RunJournal journal(store_);
    std::optional<JournalRun> last;
    if (batch_ == nullptr)
        last = journal.last_run_of(address);
    else if (batch_->resumes())
        last = journal.run_of_batch_line(batch_->place().batch, batch_->place().line);
    const bool unfinished = last && last->state != RunState::ended;
    if (!unfinished || (batch_ == nullptr && !host_.resume_unfinished())) {
        settings_.log.write_line("run started " + cp1251_to_utf8(address));
        return;
    }
    run_id_ = last->id;
    resumed_ = true;
    const std::vector<RowIdentity> stored = journal.stored_rows(run_id_);
    stored_before_ = StoredRows(stored);
    journal.set_run_state(run_id_, RunState::running);
    settings_.log.write_line("run resumed " + cp1251_to_utf8(address) + ", "
                             + std::to_string(stored.size()) + " records stored before");
}

// The journal entry of the run, made for its first record.
std::int64_t CategoryRun::journal_run()
{
    if (run_id_ == 0) {
        const std::optional<BatchLine> place =
            batch_ != nullptr ? std::optional(batch_->place()) : std::nullopt;
        run_id_ = RunJournal(store_).begin_run(run_address_, place ? &*place : nullptr);
    }
    return run_id_;
}

// The end of the run in its journal. The records are stored whatever becomes of this: a run
// left `running` is continued later like any unfinished one, finding its rows stored.
void CategoryRun::note_end(RunState state)
{
    if (run_id_ == 0)
        return;
    try {
        RunJournal(store_).set_run_state(run_id_, state);
    } catch (const std::exception& failure) {
        settings_.log.write_line(std::string("the run's end could not be noted: ")
                                 + failure.what());
    }
}

// The rows of the listing page just read; a continued run knows here which of them it stored
// before.
void CategoryRun::plan_rows()
{
    rows_.clear();
    next_row_ = 0;
    next_to_queue_ = 0;
    number_to_queue_ = number_;
    for (ListingRow& row : pages_->read_rows()) {
        const bool stored_before = stored_before_.take(row);
        rows_.push_back({std::move(row), stored_before});
    }
}

// Keeps the fetches of up to twice as many rows as there are connections under way, from the
// row about to be stored on.
void CategoryRun::queue_rows_ahead()
{
    const std::size_t most_ahead = 2 * static_cast<std::size_t>(connections_);
    while (next_to_queue_ < rows_.size() && ahead_->rows_queued() < most_ahead) {
        const PlannedRow& planned = rows_[next_to_queue_];
        if (!planned.stored_before) {
            ahead_->queue(next_to_queue_, planned.row, number_to_queue_);
            number_to_queue_ = wrapping_increment(number_to_queue_);
        }
        ++next_to_queue_;
    }
}

// Shows the next row of the table line and stores it as a record, then looks for a stop
// request.
CategoryRun::RowOutcome CategoryRun::store_next_row()
{
    if (next_row_ == rows_.size())
        return RowOutcome::page_done;
    const std::size_t index = next_row_++;
    ListingRow& row = rows_[index].row;
    const bool more = next_row_ < rows_.size();
    if (rows_[index].stored_before)
        return more ? RowOutcome::next_row : RowOutcome::page_done;
    if (ahead_)
        queue_rows_ahead();

    host_.show_row(pages_->category(), row.name);
    host_.handle_waiting_input();

    std::optional<FetchedRow> fetched;
    if (ahead_)
        fetched = ahead_->take(index, [this] { host_.handle_waiting_input(); });
    const ProductRecord record =
        row_store_.store_row(row, pages_->category(), number_, fetched ? &*fetched : nullptr,
                             [this] { return journal_run(); });
    host_.record_stored(record);
    ++stored_;
    last_number_ = number_;
    number_ = wrapping_increment(number_);

    if (host_.stop_requested()) {
        host_.end_program();
        return RowOutcome::program_ends;
    }
    return more ? RowOutcome::next_row : RowOutcome::page_done;
}

// The category's last listing page links on: the run ends in the finished look.
void CategoryRun::finish()
{
    ahead_.reset();
    session_.close();
    host_.set_finished_look();
    host_.set_status_text(category_done_text);
    host_.handle_waiting_input();
}

} // namespace harvester
