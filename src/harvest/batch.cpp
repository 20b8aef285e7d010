#include "harvest/batch.h"

#include "harvest/batch_journal.h"
#include "store/folder_lock.h"
#include "text/line_list.h"

#include <exception>
#include <fstream>
#include <iterator>

namespace harvester {

namespace {
const ByteString batch_done_prefix = "\xC7\xE0\xEB\xE8\xF2\xEE ";             // "Залито "
const ByteString batch_done_suffix = " \xEA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xE9"; // " категорий"

// The list file's bytes, for its journal entry; it was read a moment ago.
ByteString bytes_of(const ByteString& path)
{
    std::ifstream file(path, std::ios::binary);
    return ByteString(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
} // namespace

RunEnd run_batch(BatchHost& host, ProductStore& store, const ByteString& list_path,
                 const HarvestSettings& settings)
{
    LineList list;
    list.load_from_file(list_path);
    // Held over all the runs, so that no other program slips in between two of them.
    const std::shared_ptr<FolderLock> lock = FolderLock::take();
    if (!lock) {
        host.show_message(folder_busy_message);
        return RunEnd::folder_busy;
    }
    // The journal's writes between the runs leave the store open; the file alone holds
    // everything once the batch is over, whichever way it ends.
    struct StoreCloser {
        ProductStore& store;
        ~StoreCloser() { store.close(); }
    } closer{store};
    BatchJournal journal(host, store, list_path, bytes_of(list_path), settings.log);
    // The count is taken once, before the first run.
    const std::int32_t n = list.count();
    // What the batch's runs did, told once the batch is over, whichever way it ends.
    RunSummary summary;
    const auto summarise = [&] {
        settings.log.write_line("batch summary: " + summary.text());
        host.batch_summarised(summary);
    };
    try {
        for (std::int32_t i = journal.first_line(); i < n; ++i) {
            if (journal.line_done_before(i))
                continue;
            journal.set_line(i);
            host.set_address_text(list.line(i));
            CategoryRun run(host, store, settings, &journal);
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
    host.set_finished_look();
    host.set_status_text(batch_done_prefix + int_text(list.count()) + batch_done_suffix);
    return RunEnd::returned;
}

} // namespace harvester
