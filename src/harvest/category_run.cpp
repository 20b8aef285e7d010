#include "harvest/category_run.h"

#include "fetch/page_fetcher.h"
#include "harvest/harvest_log.h"
#include "harvest/product_page_reader.h"
#include "store/file_names.h"
#include "text/cp1251.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <utility>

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
const ByteString page_parameter = "?page_=";

// Record numbers are 32-bit counters: after 2147483647 comes -2147483648.
std::int32_t wrapping_increment(std::int32_t number)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
}

} // namespace

CategoryRun::CategoryRun(RunHost& host, ProductStore& store, BatchRole* batch)
    : host_(host), store_(store), batch_(batch), outer_listener_(page_fetcher::listener())
{
    page_fetcher::set_listener(&events_);
}

CategoryRun::~CategoryRun()
{
    page_fetcher::set_listener(outer_listener_);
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
        line += ", " + std::to_string(skipped_) + " rows skipped as stored before";
    harvest_log::write_line(line);
}

void CategoryRun::FetchEvents::log(const ByteString& address, const std::string& what)
{
    harvest_log::write_line("record " + std::to_string(number_.value_or(run_.number_)) + " "
                            + cp1251_to_utf8(address) + ": " + what);
}

void CategoryRun::FetchEvents::attempt_failed(const ByteString& address, const std::string& what)
{
    log(address, what);
}

void CategoryRun::FetchEvents::waiting(const ByteString& address, std::chrono::milliseconds wait)
{
    log(address, "waiting " + page_fetcher::seconds_text(wait));
}

void CategoryRun::FetchEvents::stayed_incomplete(const ByteString& address, const std::string& what)
{
    log(address, "incomplete after the last attempt (" + what + ")");
}

void CategoryRun::FetchEvents::wait_tick()
{
    run_.host_.handle_waiting_input();
}

RunEnd CategoryRun::run_steps()
{
    if (!start())
        return folder_busy_ ? RunEnd::folder_busy : RunEnd::returned;

    for (;;) {
        switch (read_listing_page()) {
        case PageOutcome::plain_end:
            return RunEnd::returned;
        case PageOutcome::finished_end:
            finish();
            return RunEnd::returned;
        case PageOutcome::fetch_next:
            continue;
        case PageOutcome::read_rows:
            break;
        }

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
    session_.open();
    if (page_fetcher::connections() > 1)
        ahead_ =
            std::make_unique<RowsAhead>(page_fetcher::connections(), [this](std::int32_t number) {
                return std::make_unique<FetchEvents>(*this, number);
            });
    page_ = 0;
    listing_address_ = address;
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
        harvest_log::write_line("run started " + cp1251_to_utf8(address));
        return;
    }
    run_id_ = last->id;
    resumed_ = true;
    const std::vector<RowIdentity> stored = journal.stored_rows(run_id_);
    for (const RowIdentity& row : stored)
        ++stored_before_[row];
    journal.set_run_state(run_id_, RunState::running);
    harvest_log::write_line("run resumed " + cp1251_to_utf8(address) + ", "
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
        harvest_log::write_line(std::string("the run's end could not be noted: ") + failure.what());
    }
}

// A row the continued run stored before matches one of its stored records, which it uses up.
bool CategoryRun::already_stored(const ListingRow& row)
{
    if (stored_before_.empty())
        return false;
    const auto stored =
        stored_before_.find(RowIdentity::of(row.product_url, row.name, row.summary));
    if (stored == stored_before_.end())
        return false;
    if (--stored->second == 0)
        stored_before_.erase(stored);
    ++skipped_;
    return true;
}

// Fetches the next listing page and decides from its page links whether to go on.
CategoryRun::PageOutcome CategoryRun::read_listing_page()
{
    lines_.set_text(page_fetcher::fetch_text(listing_address_));
    const ListingHead head = listing_.read_listing_head(lines_, page_);
    category_ = head.category;

    // A page that links to no page past the current one ends the category as it is.
    if (page_ > head.largest_page) {
        host_.set_status_text(category_done_text);
        return PageOutcome::plain_end;
    }
    // Only the first page's rows are read; the second page only chooses the ending.
    ++page_;
    if (page_ == 2) {
        page_ = -1;
        return PageOutcome::finished_end;
    }
    listing_address_ = host_.address_text() + page_parameter + int_text(page_);

    if (!listing_.first_row(lines_))
        return PageOutcome::fetch_next;
    read_rows();
    host_.rows_found(static_cast<std::int32_t>(rows_.size()));
    return PageOutcome::read_rows;
}

// Cuts the table line into its rows: up to the first row without a name, which ends them. A
// continued run knows here which of them it stored before.
void CategoryRun::read_rows()
{
    rows_.clear();
    next_row_ = 0;
    next_to_queue_ = 0;
    number_to_queue_ = number_;
    for (;;) {
        NextRow next = listing_.next_row();
        if (next.row.name.empty())
            return;
        const bool stored_before = already_stored(next.row);
        rows_.push_back({std::move(next.row), stored_before});
        if (!next.more)
            return;
    }
}

// Keeps the fetches of up to twice as many rows as there are connections under way, from the
// row about to be stored on.
void CategoryRun::queue_rows_ahead()
{
    const std::size_t most_ahead = 2 * static_cast<std::size_t>(page_fetcher::connections());
    while (next_to_queue_ < rows_.size() && ahead_->rows_queued() < most_ahead) {
        const PlannedRow& planned = rows_[next_to_queue_];
        if (!planned.stored_before) {
            ahead_->queue(next_to_queue_, planned.row, number_to_queue_);
            number_to_queue_ = wrapping_increment(number_to_queue_);
        }
        ++next_to_queue_;
    }
}

// Stores one row of the table line as a record, with its page copy and picture.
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

    host_.show_row(category_, row.name);
    host_.handle_waiting_input();

    lines_.clear();
    // A row without a product page keeps the listing's picture and has no maker. The picture's
    // name is stored even when nothing could be fetched into it.
    ProductPage page{{}, row.image_url};
    ByteString image_file;
    if (ahead_) {
        FetchedRow fetched = ahead_->take(index, [this] { host_.handle_waiting_input(); });
        if (!row.product_url.empty()) {
            lines_ = std::move(fetched.page);
            page = read_fetched_product_page(lines_, number_, row.image_url);
        }
        if (!page.image_url.empty()) {
            image_file = image_path(number_);
            page_fetcher::save_fetched_body(fetched.picture, image_file);
        }
    } else {
        if (!row.product_url.empty())
            page = read_product_page(row.product_url, number_, lines_, row.image_url);
        if (!page.image_url.empty()) {
            image_file = image_path(number_);
            page_fetcher::fetch_to_file(page.image_url, image_file);
        }
    }

    const JournalRow journal{journal_run(), number_,
                             RowIdentity::of(row.product_url, row.name, row.summary)};
    // The row's texts are not needed after this: they move into the record.
    const ProductRecord record{number_,
                               category_,
                               std::move(page.maker),
                               std::move(row.name),
                               std::move(image_file),
                               std::move(row.summary),
                               lines_.text()};
    store_.append_record(record, &journal);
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
    lines_.clear();
    host_.set_finished_look();
    host_.set_status_text(category_done_text);
    host_.handle_waiting_input();
}

} // namespace harvester
