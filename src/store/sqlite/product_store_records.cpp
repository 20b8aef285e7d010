/*
 * Reads back, mends and trims records in the product table through the store's shared Impl. Each
 * method first opens the store with its table checked for all seven columns, then finds a record's
 * row through row_of, which gives the row appended last with the number, and addresses that row by
 * the table's rowid. Texts go into the table as UTF-8 and come back out as Windows-1251.
 */
#include "store/sqlite/product_store_impl.h"

#include "store/sqlite/run_journal.h"
#include "text/cp1251.h"

#include <array>
#include <optional>
#include <string>

namespace harvester {

void ProductStore::rewrite_record(const ProductRecord& record, std::int64_t journal_entry,
                                  const JournalRow& journal, const WaitingFiles*)
{
    Impl& store = impl_->open_with_every_column();
    const char* rowid = rowid_name(store.db, ProductStore::table, store.columns);
    std::string assignments;
    // columns[1] to columns[6], the table's columns 2 to 7, take ?2 to ?7 as bind_texts binds
    // them, leaving ?1 for the rowid; for i = 1 this gives the quoted name followed by " = ?2".
    for (std::size_t i = 1; i < record_columns; ++i)
        assignments += (i == 1 ? "" : ", ") + quoted_identifier(store.columns[i].name) + " = ?"
                       + std::to_string(i + 1);
    // The row appended last with the record's number is the record's own.
    const std::optional<sqlite3_int64> row = store.row_of(record.number);
    bool rewritten = false;
    if (row) {
        const Statement update = store.db.prepare("UPDATE " + quoted_table + " SET " + assignments
                                                  + " WHERE " + rowid + " = ?1");
        std::array<std::string, record_columns - 1> utf8;
        sqlite3_bind_int64(update.get(), 1, *row);
        store.bind_texts(update.get(), record, utf8);

        // The update and the journal rewrite share one transaction, so the row and its entry
        // commit together.
        Transaction transaction(store.db);
        {
            const StatementUse use(update);
            if (sqlite3_step(update.get()) != SQLITE_DONE)
                store.db.fail();
        }
        // No row changed when the row left the table after row_of found it; the old journal entry
        // is then not replaced either.
        rewritten = sqlite3_changes(store.db.get()) > 0;
        if (rewritten)
            rewrite_journal_row(store.db, journal_entry, journal);
        // Committed even when nothing changed, so that this transaction has ended before
        // append_record below.
        transaction.commit();
    }
    // A record whose row was taken out of the table meanwhile is stored anew, not lost.
    if (!rewritten)
        append_record(record, &journal);
}

std::optional<ProductRecord> ProductStore::stored_record(std::int32_t number)
{
    Impl& store = impl_->open_with_every_column();
    const std::optional<sqlite3_int64> row = store.row_of(number);
    if (!row)
        return std::nullopt;
    std::string names;
    for (std::size_t i = 1; i < record_columns; ++i)
        names += (i == 1 ? "" : ", ") + quoted_identifier(store.columns[i].name);
    const Statement query =
        store.db.prepare("SELECT " + names + " FROM " + quoted_table + " WHERE "
                         + rowid_name(store.db, ProductStore::table, store.columns) + " = ?1");
    sqlite3_bind_int64(query.get(), 1, *row);
    const StatementUse use(query);
    const int result = sqlite3_step(query.get());
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        store.db.fail();
    std::array<ByteString, record_columns - 1> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const unsigned char* text = sqlite3_column_text(query.get(), static_cast<int>(i));
        // A NULL column gives a null pointer and leaves that text empty.
        if (text != nullptr)
            texts[i] = utf8_to_cp1251(reinterpret_cast<const char*>(text));
    }
    return ProductRecord{number, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]};
}

ProductRecord ProductStore::as_stored(const ProductRecord& record)
{
    Impl& store = impl_->open_with_every_column();
    ProductRecord cut = record;
    // In the order of columns 2 to 7, as stored_record reads them, so texts[i] is cut to the limit
    // of columns[i + 1].
    ByteString* texts[] = {&cut.category,   &cut.maker,   &cut.name,
                           &cut.image_file, &cut.summary, &cut.page_text};
    for (std::size_t i = 0; i < record_columns - 1; ++i) {
        const std::int32_t limit = store.columns[i + 1].text_limit;
        // Example: a column limited to 255 cuts a 300-long summary to its first 255; a column with
        // no_text_limit keeps every text whole.
        if (limit != no_text_limit && length(*texts[i]) > limit)
            texts[i]->resize(static_cast<std::size_t>(limit));
    }
    return cut;
}

} // namespace harvester
