#include "harvest/category_run.h"

#include "text/cp1251.h"

#include <optional>
#include <string>
#include <vector>

namespace harvester {

// The run's journal entry: a new one, or the unfinished run it continues with the records
// that run stored, or those of every earlier run of the address when it keeps the folder
// current.

// Continues the address's unfinished last run when the batch or the host says so. A new run
// gets its journal entry with its first record, so that until then the run writes nothing
// it did not write before.
void CategoryRun::begin_journal(const ByteString& address)
{
    HarvestJournal& journal = store_.journal();
    std::optional<JournalRun> last;
    if (batch_ == nullptr)
        last = journal.last_run_of(address);
    else if (batch_->resumes())
        last = journal.run_of_batch_line(batch_->place().batch, batch_->place().line);
    const bool unfinished = last && last->state != RunState::ended;
    if (settings_.update) {
        begin_update(journal, address, unfinished ? last->id : 0);
        return;
    }
    if (!unfinished || (batch_ == nullptr && !host_.resume_unfinished())) {
        settings_.log.write_line("run started " + cp1251_to_utf8(address));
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
// run, or that of a continued batch's line) and asks nothing: whichever run stored a record,
// the record is found.
void CategoryRun::begin_update(HarvestJournal& journal, const ByteString& address,
                               std::int64_t unfinished)
{
    if (unfinished != 0) {
        run_id_ = unfinished;
        journal.set_run_state(run_id_, RunState::running);
    }
    resumed_ = true;
    const std::vector<JournalRecord> stored = journal.stored_records_of(address);
    stored_before_ = StoredRows(stored);
    settings_.log.write_line("run started " + cp1251_to_utf8(address) + ", updating: "
                             + std::to_string(stored.size()) + " records stored before");
}

// The journal entry of the run, made for its first record.
std::int64_t CategoryRun::journal_run()
{
    if (run_id_ == 0) {
        const std::optional<BatchLine> place =
            batch_ != nullptr ? std::optional(batch_->place()) : std::nullopt;
        run_id_ = store_.journal().begin_run(run_address_, place ? &*place : nullptr);
    }
    return run_id_;
}

} // namespace harvester
