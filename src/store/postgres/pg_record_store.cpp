#include "store/postgres/pg_record_store.h"

#include "store/postgres/pg_journal_entries.h"
#include "store/postgres/pg_line_lease.h"
#include "store/postgres/pg_pipeline.h"
#include "store/postgres/pg_record_files.h"

#include <algorithm>
#include <vector>

namespace harvester {

PgRecordStore::PgRecordStore(const std::string& connection_string)
    : store_(connection_string), journal_(connection_string)
{
}

void PgRecordStore::store_record(ProductRecord& record, JournalRow& journal,
                                 const std::function<void(std::int32_t number)>& take_number)
{
    PgAppend append = store_.begin_append();
    if (lease_)
        check_line_lease(append.connection(), *lease_);
    // The files take the number's names before the commit that names them.
    take_number(append.number());
    append.insert(record);
    write_pg_journal_row(append, journal);
    append.commit();
}

void PgRecordStore::store_records(const std::vector<NewRecord>& records,
                                  const std::function<void(std::int32_t first)>& take_numbers)
{
    if (records.empty())
        return;
    PgAppend append = store_.begin_append();
    // Before the files take their names: a group whose line another harvester took over
    // stores nothing, and its files go with the run.
    if (lease_)
        check_line_lease(append.connection(), *lease_);
    // The files take the numbers' names before the commit that names them.
    take_numbers(append.number());
    const bool notes_history = std::any_of(records.begin(), records.end(), [](const NewRecord& r) {
        return !r.journal->changes.empty();
    });
    if (!notes_history) {
        std::vector<const ProductRecord*> rows;
        for (const NewRecord& record : records)
            rows.push_back(record.record);
        // The group's statements go without waiting for each answer: the server stores one
        // record while the next one's files are read and sent.
        append.commit_all(rows, [&](PgPipeline& pipeline, std::size_t i) {
            pipeline.send(pg_journal_row_statement(*records[i].journal));
            if (records[i].files != nullptr)
                pipeline.send(
                    pg_record_files_statement(records[i].record->number, *records[i].files));
        });
        return;
    }
    for (const NewRecord& record : records) {
        append.insert(*record.record);
        write_pg_journal_row(append, *record.journal);
        if (record.files != nullptr)
            store_pg_record_files(append.connection(), record.record->number, *record.files);
    }
    append.commit();
}

void PgRecordStore::rewrite_record(const ProductRecord& record, std::int64_t journal_entry,
                                   const JournalRow& journal, const WaitingFiles* files)
{
    store_.rewrite_record(record, [&](PgConnection& db) {
        if (lease_)
            check_line_lease(db, *lease_);
        rewrite_pg_journal_row(db, journal_entry, journal);
        if (files != nullptr)
            store_pg_record_files(db, record.number, *files);
    });
}

// The connections stay open from one run to the next: nothing waits in them to be written
// out, and connecting anew for each category costs more than a category's appends. A broken
// one is let go by the operation that finds it so; the destructor lets both go.
void PgRecordStore::close() {}

} // namespace harvester
