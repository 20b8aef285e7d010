#include "harvest/batch.h"

#include "fetch/page_fetcher.h"
#include "harvest/batch_journal.h"
#include "harvest/list_file.h"
#include "harvest/run_summary.h"
#include "store/folder_lock.h"
#include "text/line_list.h"
#include "text/sha256.h"

#include <exception>

namespace harvester {

namespace {
const ByteString batch_done_prefix = "\xC7\xE0\xEB\xE8\xF2\xEE ";             // "Залито "
const ByteString batch_done_suffix = " \xEA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xE9"; // " категорий"

// What names a batch over the addresses of a command line in the journal, where list files go
// by their absolute paths: no path is named so.
const ByteString address_list_name = "command line";

// Runs the lines of `list`, the batch `identity` (`named` so for a message), one after another.
// A batch over a list file tells what its runs did once it is over, whichever way it ends
// (`summarised`).
RunEnd run_lines(BatchHost& host, RecordStore& store, const LineList& list,
                 const ListFile& identity, const std::string& named,
                 const HarvestSettings& settings, bool summarised)
{
    // Held over all the runs, so that no other program slips in between two of them.
    const std::shared_ptr<FolderLock> lock = take_folder_lock(host);
    if (!lock)
        return RunEnd::folder_busy;
    const StoreClosing closing(store);
    BatchJournal journal(host, store, identity, settings.log,
                         settings.refresh  ? RunMode::refresh
                         : settings.update ? RunMode::update
                                           : RunMode::harvest);
    // Asked only to continue, a batch that ended normally is not harvested again; an update
    // always runs.
    if (const std::optional<JournalBatch>& ended = journal.ended_before();
        ended && !settings.update) {
        const std::string what =
            ended_normally("the last batch over " + named, ended->started, ended->ended);
        if (!host.start_over_after_end(what)) {
            settings.log.write_line("nothing to continue: " + what);
            return RunEnd::nothing_to_continue;
        }
    }
    // A continued update goes on as one, however it was continued.
    HarvestSettings line_settings = settings;
    line_settings.update = keeps_current(journal.mode());
    line_settings.refresh = journal.mode() == RunMode::refresh;
    // The count is taken once, before the first run.
    const std::int32_t n = list.count();
    RunSummary summary;
    const auto summarise = [&] {
        if (!summarised)
            return;
        settings.log.write_line("batch summary: " + summary.text());
        host.batch_summarised(summary);
    };
    // The lines' runs reuse the connections the first one opened.
    const page_fetcher::KeptConnections connections;
    try {
        for (std::int32_t i = 0; i < n; ++i) {
            const BatchJournal::Turn turn = journal.turn_of(i, list.line(i));
            if (turn == BatchJournal::Turn::pass_over)
                continue;
            journal.set_line(i, turn);
            host.set_address_text(list.line(i));
            CategoryRun run(host, store, line_settings, &journal);
            RunEnd end;
            try {
                end = run.run();
            } catch (const std::exception&) {
                summary.add(run.summary());
                throw;
            }
            summary.add(run.summary());
            if (end == RunEnd::program_ends) {
                journal.batch_ended(RunState::stopped);
                summarise();
                return RunEnd::program_ends;
            }
            journal.line_ended(i);
        }
        journal.batch_ended(RunState::ended);
    } catch (const std::exception&) {
        journal.batch_ended(RunState::failed);
        summarise();
        throw;
    }
    summarise();
    return RunEnd::returned;
}

} // namespace

RunEnd run_batch(BatchHost& host, RecordStore& store, const ByteString& list_path,
                 const HarvestSettings& settings)
{
    const ByteString bytes = LineList::file_bytes(list_path);
    const LineList list = list_file_lines(bytes);
    const std::string path = absolute_path(list_path);
    const RunEnd end =
        run_lines(host, store, list, {path, sha256_hex(bytes)}, path, settings, true);
    if (end != RunEnd::returned)
        return end;
    host.set_finished_look();
    host.set_status_text(batch_done_prefix + int_text(list.count()) + batch_done_suffix);
    return RunEnd::returned;
}

RunEnd run_address_batch(BatchHost& host, RecordStore& store,
                         const std::vector<ByteString>& addresses, const HarvestSettings& settings)
{
    LineList list;
    ByteString bytes;
    for (const ByteString& address : addresses) {
        list.add(address);
        bytes += address + "\n";
    }
    return run_lines(host, store, list, {address_list_name, sha256_hex(bytes)}, "these addresses",
                     settings, false);
}

} // namespace harvester
