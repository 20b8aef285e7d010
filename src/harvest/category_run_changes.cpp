#include "harvest/category_run.h"

#include "text/cp1251.h"

#include <optional>
#include <string>
#include <vector>

namespace harvester {

// What an update finds of the records stored before: a listing row whose values differ from
// what its record's row holds is a change, fetched again and rewritten in place as a mend is;
// a record gone from a category read whole is noted gone, and one listed again noted back.

namespace {

ChangeLine line_of(ChangeKind kind, const ProductRecord* record, const JournalRecord& stored)
{
    ChangeLine line;
    line.number = stored.number;
    line.change = kind;
    if (record != nullptr)
        line.name = record->name;
    line.address = stored.row.product_address;
    return line;
}

} // namespace

// A row matched to a record stored whole that an update would pass over is fetched again when
// its listing values (name, summary, picture address), as the record's row would hold them, differ
// from the row's.
void CategoryRun::plan_change(PlannedRow& planned, const std::optional<JournalRecord>& stored)
{
    if (!stored || !keeps_current(mode_) || mends_only_)
        return;
    if (gone_before_.count(stored->number) != 0) {
        const std::optional<ProductRecord> record = store_.stored_record(stored->number);
        back_.push_back(line_of(ChangeKind::back, record ? &*record : nullptr, *stored));
        back_.back().name = planned.row.name;
    }
    if (!planned.stored_before)
        return;
    std::optional<ProductRecord> before = store_.stored_record(stored->number);
    if (!before)
        return;
    ProductRecord listed = *before;
    listed.name = planned.row.name;
    listed.summary = planned.row.summary;
    listed = store_.as_stored(listed);
    // The listing's picture address is known for the entries that noted it.
    const bool same_picture =
        !stored->listing_picture || *stored->listing_picture == planned.row.image_url;
    // A refresh fetches every one again: what it finds decides whether it is rewritten.
    if (mode_ != RunMode::refresh && listed.name == before->name
        && listed.summary == before->summary && same_picture)
        return;
    planned.stored_before = false;
    planned.mended = stored;
    planned.changed_from = std::move(before);
    if (mode_ == RunMode::refresh)
        planned.ask = RefreshAsk::of(*stored);
}

// At the normal end of an update: the records listed again after they were noted gone are noted
// back, and where the run read its category whole, the records of the address no row matched
// are noted gone, each once. Nothing is written where there is nothing to note.
void CategoryRun::note_gone_and_back()
{
    if (!keeps_current(mode_) || mends_only_)
        return;
    std::vector<ChangeLine> lines = std::move(back_);
    back_.clear();
    if (pages_->read_whole())
        for (const JournalRecord& stored : stored_before_.left()) {
            if (gone_before_.count(stored.number) != 0)
                continue;
            const std::optional<ProductRecord> record = store_.stored_record(stored.number);
            lines.push_back(line_of(ChangeKind::gone, record ? &*record : nullptr, stored));
            ++summary_.gone;
        }
    if (lines.empty())
        return;
    const std::int64_t run = journal_run();
    for (ChangeLine& line : lines)
        line.run = run;
    store_.journal().note_changes(lines);
    for (const ChangeLine& line : lines)
        settings_.log.write_line(RunFetchEvents::record(line.number) + " " + name_of(line.change)
                                 + ": " + cp1251_to_utf8(line.name));
}

} // namespace harvester
