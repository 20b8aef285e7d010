#pragma once

#include "store/harvest_journal.h"
#include "text/byte_string.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace harvester {

class PgConnection;

// The run journal in a shared PostgreSQL database, beside the product table of PgStore: the
// same operations and values as RunJournal's in zevaro.mdb, in the tables of
// store/pg_journal_tables.h, which prepare_database makes. Where they are missing, the first
// write makes them; until then every look-up finds nothing.
//
// The journal has a connection of its own, opened at its first operation, and every write
// commits at once: a run's entry is there for the records other connections store under it.
// A failure carries libpq's message or the server's; a broken connection is let go and the
// next operation connects again.
//
// With several harvesters on one database, "the latest" run or batch is the one begun last.
class PgRunJournal : public HarvestJournal {
public:
    explicit PgRunJournal(std::string connection_string);
    ~PgRunJournal() override;
    PgRunJournal(const PgRunJournal&) = delete;
    PgRunJournal& operator=(const PgRunJournal&) = delete;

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
    // The records' history (pg_change_notes.cpp).
    void note_changes(const std::vector<ChangeLine>& lines) override;
    std::vector<std::int32_t> gone_numbers() override;
    std::vector<ChangeLine> changes(const ChangeRange& range) override;

    // Lets the connection go; the next operation connects again. The destructor does the same.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<class PgChangeNotes> changes_;
};

// The batch's entry made on `db`, in whatever transaction `db` is in; gives its id. The
// journal's tables are there. No `mode` for a batch whose harvesters each run in a mode of
// their own (one whose lines they share).
std::int64_t insert_pg_batch(PgConnection& db, const ListFile& list,
                             std::optional<RunMode> mode = std::nullopt);

} // namespace harvester
