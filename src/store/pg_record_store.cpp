#include "store/pg_record_store.h"

#include <exception>

namespace harvester {

PgRecordStore::PgRecordStore(const std::string& connection_string)
    : store_(connection_string), journal_(connection_string)
{
}

void PgRecordStore::store_record(ProductRecord& record, JournalRow& journal,
                                 const std::function<void(std::int32_t number)>& take_number)
{
    PgAppend append = store_.begin_append();
    // The files take the number's names before the commit that names them.
    take_number(append.number());
    append.insert(record);
    write_pg_journal_row(append, journal);
    append.commit();
}

void PgRecordStore::rewrite_record(const ProductRecord& record, std::int64_t journal_entry,
                                   const JournalRow& journal)
{
    store_.rewrite_record(record, [&](PgConnection& db) {
        rewrite_pg_journal_row(db, journal_entry, journal);
    });
}

void PgRecordStore::close()
{
    // Nothing is open between two operations but the connections: letting them go cannot
    // lose a record.
    try {
        store_.close();
    } catch (const std::exception&) {
    }
    journal_.close();
}

} // namespace harvester
