#include "harvest/category_run.h"

#include "text/cp1251.h"

#include <optional>
#include <string>
#include <vector>

namespace harvester {

// The run's journal entry: a new one, or the unfinished run it continues in its mode with the
// records that run stored, or those of every earlier run of the address when it keeps the
// folder current; or the finished run of a batch's line whose damaged records it mends.

std::string ended_normally(const std::string& what, const std::string& started,
                           const std::string& ended)
{
    if (ended.empty())
        return what + " ended normally (it started at " + started + ")";
    return what + " ended normally at " + ended;
}

// A run of its own asked only to continue, whose address's last run ended normally, does
// nothing: it would harvest the category again. An update is never refused: it keeps the
// folder current whatever came before.
bool CategoryRun::nothing_to_continue(const ByteString& address)
{
    if (batch_ != nullptr || settings_.update)
        return false;
    const std::optional<JournalRun> last = store_.journal().last_run_of(address);
    if (!last || last->state != RunState::ended)
        return false;
    const std::string what =
        ended_normally("the last run of " + cp1251_to_utf8(address), last->started, last->ended);
    if (host_.start_over_after_end(what))
        return false;
    settings_.log.write_line("nothing to continue: " + what);
    return true;
}

// Continues the address's unfinished last run when the batch or the host says so, in the mode
// it began in. A new run gets its journal entry with its first record, so that until then the
// run writes nothing it did not write before.
void CategoryRun::begin_journal(const ByteString& address)
{
    HarvestJournal& journal = store_.journal();
    std::optional<JournalRun> last;
    if (batch_ == nullptr)
        last = journal.last_run_of(address);
    else if (batch_->resumes())
        last = journal.run_of_batch_line(batch_->place().batch, batch_->place().line);
    if (batch_ != nullptr && batch_->mends_only() && last) {
        begin_mending(journal, address, *last);
        return;
    }
    const bool unfinished = last && last->state != RunState::ended;
    if (settings_.update) {
        begin_update(journal, address, unfinished ? &*last : nullptr);
        return;
    }
    if (!unfinished || (batch_ == nullptr && !host_.resume_unfinished())) {
        settings_.log.write_line("run started " + cp1251_to_utf8(address));
        return;
    }
    if (keeps_current(last->mode)) {
        begin_update(journal, address, &*last);
        return;
    }
    run_id_ = last->id;
    resumed_ = true;
    const std::vector<JournalRecord> stored = journal.stored_records(run_id_);
    stored_before_ = StoredRows(stored);
    journal.set_run_state(run_id_, RunState::running);
    settings_.log.write_line("run resumed " + cp1251_to_utf8(address) + ", "
                             + std::to_string(stored.size()) + " records stored before");
}

// A run that keeps the folder current matches its rows to the records of every earlier run of
// its address. It continues the journal entry of `unfinished` (the address's unfinished last
// run, or that of a continued batch's line), which goes on as an update whatever it began as,
// and asks nothing: whichever run stored a record, the record is found.
void CategoryRun::begin_update(HarvestJournal& journal, const ByteString& address,
                               const JournalRun* unfinished)
{
    // A refresh goes on as one, and a refresh asked for takes over an unfinished update.
    const bool refresh =
        settings_.refresh || (unfinished != nullptr && unfinished->mode == RunMode::refresh);
    mode_ = refresh ? RunMode::refresh : RunMode::update;
    if (unfinished != nullptr) {
        run_id_ = unfinished->id;
        journal.set_run_state(run_id_, RunState::running);
        if (unfinished->mode != mode_)
            journal.set_run_mode(run_id_, mode_);
    }
    resumed_ = true;
    const std::vector<JournalRecord> stored = journal.stored_records_of(address);
    stored_before_ = StoredRows(stored);
    const std::vector<std::int32_t> gone = journal.gone_numbers();
    gone_before_ = std::set<std::int32_t>(gone.begin(), gone.end());
    row_store_.note_history(true);
    settings_.log.write_line("run " + std::string(unfinished != nullptr ? "resumed " : "started ")
                             + cp1251_to_utf8(address) + ", updating: "
                             + std::to_string(stored.size()) + " records stored before");
}

// A finished line of a continued batch: its rows are matched to the records its run matched
// them to (every earlier run's, when it was an update), and only those whose files are no
// longer as noted are fetched again; the mended entries stay the run's, whose end stays as it
// was.
void CategoryRun::begin_mending(HarvestJournal& journal, const ByteString& address,
                                const JournalRun& finished)
{
    run_id_ = finished.id;
    mode_ = finished.mode;
    resumed_ = true;
    mends_only_ = true;
    const std::vector<JournalRecord> stored =
        keeps_current(mode_) ? journal.stored_records_of(address) : journal.stored_records(run_id_);
    stored_before_ = StoredRows(stored);
    settings_.log.write_line("run of " + cp1251_to_utf8(address)
                             + " ended before, mending the records whose files are no longer as "
                               "noted");
}

// Whether a planned row with the record `stored` is passed over. A record whose files are no
// longer as it noted them is mended like an incomplete one; mending only, nothing else is
// fetched.
bool CategoryRun::skips(const std::optional<JournalRecord>& stored) const
{
    const bool as_noted = stored && files_as_noted(*stored);
    if (mends_only_)
        return !stored || as_noted;
    return stored && stored->whole && as_noted;
}

// The journal entry of the run, made for its first record.
std::int64_t CategoryRun::journal_run()
{
    if (run_id_ == 0) {
        const std::optional<BatchLine> place =
            batch_ != nullptr ? std::optional(batch_->place()) : std::nullopt;
        run_id_ = store_.journal().begin_run(run_address_, place ? &*place : nullptr, mode_);
    }
    return run_id_;
}

} // namespace harvester
