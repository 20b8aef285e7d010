#include "harvest/batch_journal.h"

#include "harvest/harvest_log.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace harvester {

BatchJournal::BatchJournal(RunHost& host, RecordStore& store, ListFile list, HarvestLog log,
                           RunMode mode)
    : store_(store), log_(std::move(log)), list_(std::move(list)), mode_(mode)
{
    std::optional<JournalBatch> last;
    try {
        last = store_.journal().last_batch_of(list_.path);
    } catch (const std::exception&) {
        // A store that cannot be read holds no batch to continue; the first run fails on it
        // with its own message.
        return;
    }
    if (!last || last->sha256 != list_.sha256)
        return;
    if (last->state == RunState::ended) {
        ended_before_ = last;
        return;
    }
    if (!host.resume_unfinished())
        return;
    batch_ = last->id;
    resumes_ = true;
    next_line_ = last->next_line;
    store_.journal().set_batch_state(batch_, RunState::running);
    // An update asked for goes on as one; otherwise the batch keeps its mode.
    if (keeps_current(mode_) && last->mode != mode_)
        store_.journal().set_batch_mode(batch_, mode_);
    else
        mode_ = last->mode;
}

// A line before the one the batch noted as reached ended normally, or had no run (an empty
// line). A line that ended normally is looked at as an update looks at a record: only the sizes
// of its records' files, so that nothing is read or fetched for a line that lost nothing.
BatchJournal::Turn BatchJournal::turn_of(std::int32_t line, const ByteString& address)
{
    if (!resumes_)
        return Turn::run;
    HarvestJournal& journal = store_.journal();
    const std::optional<JournalRun> run = journal.run_of_batch_line(batch_, line);
    if (!run || run->state != RunState::ended)
        return line < next_line_ ? Turn::pass_over : Turn::run;
    const std::vector<JournalRecord> records = keeps_current(run->mode)
                                                   ? journal.stored_records_of(address)
                                                   : journal.stored_records(run->id);
    const bool damaged = std::any_of(records.begin(), records.end(),
                                     [](const JournalRecord& r) { return !files_as_noted(r); });
    return damaged ? Turn::mend : Turn::pass_over;
}

void BatchJournal::set_line(std::int32_t line, Turn turn)
{
    line_ = line;
    mends_only_ = turn == Turn::mend;
}

BatchLine BatchJournal::place()
{
    HarvestJournal& journal = store_.journal();
    if (batch_ == 0) {
        batch_ = journal.begin_batch(list_, mode_);
        journal.set_batch_next_line(batch_, line_);
    }
    return BatchLine{batch_, line_, list_};
}

// How far the batch came is a short cut for a later continuation, which also finds each line's
// own run's end: a note that cannot be written costs nothing stored, and does not end the batch.
// A line mended after the batch had passed it leaves the note as it was.
void BatchJournal::line_ended(std::int32_t line)
{
    if (line + 1 <= next_line_)
        return;
    next_line_ = line + 1;
    note([&](HarvestJournal& journal) { journal.set_batch_next_line(batch_, line + 1); });
}

void BatchJournal::batch_ended(RunState state)
{
    note([&](HarvestJournal& journal) { journal.set_batch_state(batch_, state); });
}

void BatchJournal::note(const std::function<void(HarvestJournal&)>& write)
{
    if (batch_ == 0)
        return;
    try {
        HarvestJournal& journal = store_.journal();
        write(journal);
    } catch (const std::exception& failure) {
        log_.write_line(std::string("the batch's progress could not be noted: ") + failure.what());
    }
}

} // namespace harvester
