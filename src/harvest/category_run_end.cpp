#include "harvest/category_run.h"

#include <exception>
#include <string>

namespace harvester {

// The run's commits and its end: the records committed and counted by their numbers, how the
// run ended in its journal, the log's last line and the summary, and the finished look.

// "run ended (normal end), 3 records stored, numbers 5 to 7"
void CategoryRun::log_end(const std::string& how)
{
    std::string line = "run ended (" + how + "), " + std::to_string(stored_) + " records stored";
    if (stored_ > 0)
        line +=
            ", numbers " + std::to_string(first_number_) + " to " + std::to_string(last_number_);
    if (resumed_)
        line += ", " + std::to_string(skipped_) + " rows skipped as stored before";
    settings_.log.write_line(line);
}

// What the run did, for the log and the host.
void CategoryRun::summarise()
{
    summary_.appended = stored_;
    summary_.mended = mended_;
    summary_.skipped = skipped_;
    summary_.changed = changed_;
    summary_.pages_read = pages_->pages_read();
    // What came: the listing pages, and the product pages and pictures as they were written.
    summary_.bytes_fetched = pages_->bytes_fetched() + row_store_.bytes_written();
    summary_.time = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_at_);
    settings_.log.write_line("run summary: " + summary_.text());
    host_.run_summarised(summary_);
}

// The end of the run in its journal. The records are stored whatever becomes of this: a run
// left `running` is continued later like any unfinished one, finding its rows stored.
void CategoryRun::note_end(RunState state)
{
    // A finished category that was only mended stays as it ended.
    if (run_id_ == 0 || mends_only_)
        return;
    try {
        store_.journal().set_run_state(run_id_, state);
    } catch (const std::exception& failure) {
        settings_.log.write_line(std::string("the run's end could not be noted: ")
                                 + failure.what());
    }
}

// The bound on pages read ended the category before its end.
void CategoryRun::end_with_max_pages()
{
    settings_.log.write_line("the category links on past " + std::to_string(settings_.max_pages)
                             + " listing pages (--max-pages): its later pages were not read");
    host_.pages_bounded(settings_.max_pages);
}

// Stores the records of the rows written since the last commit, their files synced first, and
// counts each row once: appended (whole or not), mended, or still incomplete.
void CategoryRun::commit_rows()
{
    row_store_.commit([this] { return journal_run(); },
                      [this](const ProductRecord& record, RowStored how) {
                          count_row(record, how);
                      });
}

// The same for the commit that is due while the run goes on: its files are synced beside the
// next rows' fetches, and its records stored once the sync returned (store_synced_rows).
void CategoryRun::commit_rows_beside()
{
    row_store_.commit_beside([this] { return journal_run(); },
                             [this](const ProductRecord& record, RowStored how) {
                                 count_row(record, how);
                             });
}

void CategoryRun::store_synced_rows()
{
    row_store_.store_synced([this] { return journal_run(); },
                            [this](const ProductRecord& record, RowStored how) {
                                count_row(record, how);
                            });
}

void CategoryRun::store_synced_rows_between()
{
    row_store_.store_synced_between([this] { return journal_run(); },
                                    [this](const ProductRecord& record, RowStored how) {
                                        count_row(record, how);
                                    });
}

void CategoryRun::count_row(const ProductRecord& record, RowStored how)
{
    switch (how) {
    case RowStored::kept:
        settings_.log.write_line(RunFetchEvents::record(record.number)
                                 + " left as it was, still incomplete: what came again was "
                                   "no better");
        summary_.still_incomplete.push_back(record.number);
        return;
    case RowStored::kept_as_stored:
        settings_.log.write_line(RunFetchEvents::record(record.number)
                                 + " kept as stored: the fetch again failed");
        ++skipped_;
        return;
    case RowStored::still_incomplete:
        summary_.still_incomplete.push_back(record.number);
        break;
    case RowStored::mended:
        ++mended_;
        break;
    case RowStored::changed:
        ++changed_;
        break;
    case RowStored::unchanged:
        ++skipped_;
        return;
    case RowStored::appended_incomplete:
        summary_.incomplete.push_back(record.number);
        [[fallthrough]];
    case RowStored::appended:
        // A store that numbers at commit may give other numbers than the run counted.
        if (stored_ == 0)
            first_number_ = record.number;
        ++stored_;
        last_number_ = record.number;
        break;
    }
    host_.record_stored(record);
}

// The rows written before a failure are stored all the same; a failure of their own commit
// goes to the log, the run's failure is the one shown.
void CategoryRun::commit_after_failure()
{
    try {
        commit_rows();
    } catch (const std::exception& failure) {
        settings_.log.write_line(std::string("the records written before the failure could not "
                                             "be stored: ")
                                 + failure.what());
    }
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
