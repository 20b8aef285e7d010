#pragma once

#include "harvest/category_run.h"
#include "harvest/harvest_log.h"
#include "harvest/run_host.h"
#include "store/harvest_journal.h"
#include "store/record_store.h"

#include <cstdint>
#include <functional>

namespace harvester {

// A batch's entry in the run journal: which list file it runs (its absolute path and the
// SHA-256 of its bytes), how far it came and how it ended. A batch over a list whose last batch
// did not end normally, with the same bytes, may continue it (the host decides): the lines that
// ended normally are passed over, and the unfinished line's run continues.
class BatchJournal : public BatchRole {
public:
    // `list` names the list (a list file by its absolute path) and the SHA-256 of its bytes.
    BatchJournal(RunHost& host, RecordStore& store, ListFile list, HarvestLog log);

    // The first line to run.
    std::int32_t first_line() const { return first_line_; }
    // A continued batch passes over a line whose run ended normally.
    bool line_done_before(std::int32_t line);
    void set_line(std::int32_t line) { line_ = line; }
    void line_ended(std::int32_t line);
    void batch_ended(RunState state);

    BatchLine place() override;
    bool resumes() const override { return resumes_; }

private:
    void note(const std::function<void(HarvestJournal&)>& write);

    RecordStore& store_;
    HarvestLog log_;
    ListFile list_;
    std::int64_t batch_ = 0; // 0 until the first run needs it
    bool resumes_ = false;
    std::int32_t first_line_ = 0;
    std::int32_t line_ = 0;
};

} // namespace harvester
