#pragma once

#include "harvest/category_run.h"
#include "harvest/harvest_log.h"
#include "harvest/run_host.h"
#include "store/harvest_journal.h"
#include "store/record_store.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace harvester {

// A batch's entry in the run journal: which list file it runs (its absolute path and the
// SHA-256 of its bytes), its mode, how far it came and how it ended. A batch over a list whose
// last batch did not end normally, with the same bytes, may continue it (the host decides), in
// the mode that batch began in: the lines that ended normally are passed over but for their
// records whose files are no longer as noted, which are mended, and the unfinished line's run
// continues.
class BatchJournal : public BatchRole {
public:
    // `list` names the list (a list file by its absolute path) and the SHA-256 of its bytes;
    // `mode` is that of a new batch, and that an unfinished one goes on in when it is an update.
    BatchJournal(RunHost& host, RecordStore& store, ListFile list, HarvestLog log, RunMode mode);

    // What a continued batch does with a line.
    enum class Turn {
        run,       // harvests it, or continues its unfinished run
        pass_over, // it ended normally and its records' files are as noted
        mend,      // it ended normally: its records whose files are not as noted are mended
    };
    // The turn of line `line`, whose address is `address`.
    Turn turn_of(std::int32_t line, const ByteString& address);
    void set_line(std::int32_t line, Turn turn);
    void line_ended(std::int32_t line);
    void batch_ended(RunState state);
    // The last batch over the same list with the same bytes, when it ended normally.
    const std::optional<JournalBatch>& ended_before() const { return ended_before_; }
    // The mode the batch's runs take.
    RunMode mode() const { return mode_; }

    BatchLine place() override;
    bool resumes() const override { return resumes_; }
    bool mends_only() const override { return mends_only_; }

private:
    void note(const std::function<void(HarvestJournal&)>& write);

    RecordStore& store_;
    HarvestLog log_;
    ListFile list_;
    RunMode mode_;
    std::int64_t batch_ = 0; // 0 until the first run needs it
    bool resumes_ = false;
    std::optional<JournalBatch> ended_before_;
    // The lines before it ended normally, as the batch noted it.
    std::int32_t next_line_ = 0;
    std::int32_t line_ = 0;
    bool mends_only_ = false;
};

} // namespace harvester
