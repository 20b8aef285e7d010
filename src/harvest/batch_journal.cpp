#include "harvest/batch_journal.h"

#include "harvest/harvest_log.h"

#include <exception>

namespace harvester {

BatchJournal::BatchJournal(RunHost& host, RecordStore& store, ListFile list, HarvestLog log)
    : store_(store), log_(std::move(log)), list_(std::move(list))
{
    std::optional<JournalBatch> last;
    try {
        last = store_.journal().last_batch_of(list_.path);
    } catch (const std::exception&) {
        // A store that cannot be read holds no batch to continue; the first run fails on it
        // with its own message.
        return;
    }
    if (!last || last->state == RunState::ended || last->sha256 != list_.sha256)
        return;
    if (!host.resume_unfinished())
        return;
    batch_ = last->id;
    resumes_ = true;
    first_line_ = last->next_line;
    store_.journal().set_batch_state(batch_, RunState::running);
}

bool BatchJournal::line_done_before(std::int32_t line)
{
    if (!resumes_)
        return false;
    const std::optional<JournalRun> run = store_.journal().run_of_batch_line(batch_, line);
    return run && run->state == RunState::ended;
}

BatchLine BatchJournal::place()
{
    HarvestJournal& journal = store_.journal();
    if (batch_ == 0) {
        batch_ = journal.begin_batch(list_);
        journal.set_batch_next_line(batch_, line_);
    }
    return BatchLine{batch_, line_, list_};
}

// How far the batch came is a short cut for a later continuation, which also finds each line's
// own run's end: a note that cannot be written costs nothing stored, and does not end the batch.
void BatchJournal::line_ended(std::int32_t line)
{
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
