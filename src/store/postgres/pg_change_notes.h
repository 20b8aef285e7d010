#pragma once

#include "store/harvest_journal.h"
#include "store/postgres/pg_handles.h"
#include "store/record_change.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harvester {

// The history of the records in a shared PostgreSQL database: the table
// harvester_record_changes beside the run journal, as in zevaro.mdb (sqlite/change_notes.h), made
// under the journal tables' lock the first time a line is written. Only ever added to.

// Writes the lines of `row` (JournalRow::changes) with the entry's run and number, inside the
// transaction on `db` that stores or mends the record.
void write_pg_change_lines(PgConnection& db, const JournalRow& row);

// What is noted and read apart from a record's transaction, on a connection of its own, opened
// at the first operation; a broken one is let go and the next operation connects again.
class PgChangeNotes {
public:
    explicit PgChangeNotes(std::string connection_string)
        : connection_string_(std::move(connection_string))
    {
    }

    // Writes `lines` (gone and back) in one transaction.
    void note(const std::vector<ChangeLine>& lines);
    // The numbers of the records whose latest gone or back line says gone.
    std::vector<std::int32_t> gone_numbers();
    // The lines of `range`, in the order they were written; none while there is no history.
    std::vector<ChangeLine> read(const ChangeRange& range);
    void close() { db_.close(); }

private:
    template <class Step>
    auto guarded(Step step);

    std::string connection_string_;
    PgConnection db_;
};

} // namespace harvester
