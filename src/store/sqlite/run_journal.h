#pragma once

#include "store/harvest_journal.h"
#include "store/record_store.h"
#include "store/sqlite/product_store.h"
#include "text/byte_string.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace harvester {

class Connection;

// The program's own record of its runs, kept in zevaro.mdb beside the product table in tables
// whose names start with harvester_: every run with its address, its batch and how it ended,
// and for every record it stored the record's number and the row it came from. The product
// table stays exactly as it is. The tables are made the first time something is written;
// until then every look-up finds nothing.
class RunJournal : public HarvestJournal {
public:
    explicit RunJournal(ProductStore& store) : store_(store) {}

    // The latest run of `address` (the bytes as typed).
    std::optional<JournalRun> last_run_of(const ByteString& address) override;
    std::optional<JournalRun> run_of_batch_line(std::int64_t batch, std::int32_t line) override;
    // The records the run stored, in the order they were stored.
    std::vector<JournalRecord> stored_records(std::int64_t run) override;
    // The records every run of `address` stored, in the order they were stored.
    std::vector<JournalRecord> stored_records_of(const ByteString& address) override;
    std::optional<JournalBatch> last_batch_of(const std::string& list_path) override;

    // A new run, `running`; `in_batch` null for a run of its own.
    std::int64_t begin_run(const ByteString& address, const BatchLine* in_batch,
                           RunMode mode) override;
    void set_run_state(std::int64_t run, RunState state) override;
    void set_run_mode(std::int64_t run, RunMode mode) override;
    std::int64_t begin_batch(const ListFile& list, RunMode mode) override;
    void set_batch_next_line(std::int64_t batch, std::int32_t next_line) override;
    void set_batch_state(std::int64_t batch, RunState state) override;
    void set_batch_mode(std::int64_t batch, RunMode mode) override;
    void note_changes(const std::vector<ChangeLine>& lines) override;
    std::vector<std::int32_t> gone_numbers() override;
    std::vector<ChangeLine> changes(const ChangeRange& range) override;

private:
    Connection& tables();
    Connection* tables_to_read();

    ProductStore& store_;
};

class Statement;

// Writes the entry of a record on `db`, inside the caller's transaction, with `insert`, which it
// prepares when it is empty. The run's begin_run made the tables.
void write_journal_row(Connection& db, Statement& insert, const JournalRow& row);
// Rewrites the journal's entry `entry` as `row`, inside the caller's transaction: a record
// mended in place. The entry gets a new rowid, the latest.
void rewrite_journal_row(Connection& db, std::int64_t entry, const JournalRow& row);

} // namespace harvester
