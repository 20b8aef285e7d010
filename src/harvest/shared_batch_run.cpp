#include "harvest/shared_batch_run.h"

#include "fetch/page_fetcher.h"
#include "harvest/list_file.h"
#include "store/folder_lock.h"
#include "store/harvest_journal.h"
#include "store/line_lease.h"
#include "store/postgres/pg_shared_batch.h"
#include "text/line_list.h"
#include "text/sha256.h"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace harvester {

namespace {

const ByteString batch_done_prefix = "\xC7\xE0\xEB\xE8\xF2\xEE ";             // "Залито "
const ByteString batch_done_suffix = " \xEA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xE9"; // " категорий"

// A taken line's place, and that its unfinished run, if it has one, continues.
class SharedLine : public BatchRole {
public:
    explicit SharedLine(const SharedBatch::Line& line) : place_(line.place()) {}
    BatchLine place() override { return place_; }
    bool resumes() const override { return true; }

private:
    BatchLine place_;
};

// The store's commits check the line's lease while the line's run stores.
class LeasedCommits {
public:
    LeasedCommits(RecordStore& store, const LineLease& lease) : store_(store)
    {
        store_.commit_under(lease);
    }
    ~LeasedCommits() { store_.commit_under(std::nullopt); }
    LeasedCommits(const LeasedCommits&) = delete;
    LeasedCommits& operator=(const LeasedCommits&) = delete;

private:
    RecordStore& store_;
};

// Waits `left` and a little more for the leases that others hold to run out, or for their lines
// to be done, as a run waits: a stop asked for meanwhile ends the wait, and false tells so.
bool wait_for_leases(BatchHost& host, SharedBatch& batch, std::chrono::milliseconds left)
{
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + left + 250ms;
    auto look = std::chrono::steady_clock::now() + 250ms;
    while (std::chrono::steady_clock::now() < until) {
        host.handle_input_during_transfer();
        if (host.stop_requested())
            return false;
        if (std::chrono::steady_clock::now() >= look) {
            if (!batch.leases_left())
                return true;
            look += 250ms;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

} // namespace

RunEnd run_shared_batch(BatchHost& host, RecordStore& store, const ByteString& list_path,
                        const HarvestSettings& settings, const ByteString& batch_name)
{
    const std::shared_ptr<FolderLock> lock = take_folder_lock(host);
    if (!lock)
        return RunEnd::folder_busy;
    const StoreClosing closing(store);
    const ByteString bytes = LineList::file_bytes(list_path);
    const LineList list = list_file_lines(bytes);
    std::vector<ByteString> lines;
    for (std::int32_t i = 0; i < list.count(); ++i)
        lines.push_back(list.line(i));
    SharedBatch batch(settings.database, {absolute_path(list_path), sha256_hex(bytes)}, lines,
                      batch_name, settings.line_lease);
    // The lines' runs reuse the connections the first one opened.
    const page_fetcher::KeptConnections connections;
    bool waited = false;
    for (;;) {
        std::optional<SharedBatch::Line> line = batch.take_next();
        if (!line) {
            // A line another harvester holds is left to it; but one whose harvester died stays
            // held until its lease runs out. The leases seen now are waited out once, and what
            // ran out is taken over; a lease renewed meanwhile is a live harvester's.
            const std::optional<std::chrono::milliseconds> left =
                waited ? std::nullopt : batch.leases_left();
            if (!left)
                break;
            waited = true;
            if (!wait_for_leases(host, batch, *left))
                return RunEnd::program_ends;
            continue;
        }
        waited = false;
        SharedLine role(*line);
        // Its harvester died between the run's end and noting the line done.
        const BatchLine place = line->place();
        const std::optional<JournalRun> last =
            store.journal().run_of_batch_line(place.batch, place.line);
        if (last && last->state == RunState::ended) {
            line->done();
            continue;
        }
        host.set_address_text(line->text());
        const LeasedCommits leased(store, line->lease());
        CategoryRun run(host, store, settings, &role);
        try {
            // A stop or a failure leaves with the line let go, not done: the next taker
            // continues its run.
            if (run.run() == RunEnd::program_ends)
                return RunEnd::program_ends;
        } catch (const LineLeaseLost& lost) {
            // Another harvester took the line over and continues it; this one goes on with
            // the next free line.
            settings.log.write_line(std::string("line given up: ") + lost.what());
            continue;
        }
        line->done();
    }
    host.set_finished_look();
    host.set_status_text(batch_done_prefix + int_text(list.count()) + batch_done_suffix);
    return RunEnd::returned;
}

} // namespace harvester
