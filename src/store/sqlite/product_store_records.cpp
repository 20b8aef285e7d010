#include "store/sqlite/product_store_impl.h"

#include "store/sqlite/run_journal.h"
#include "text/cp1251.h"

#include <array>
#include <optional>
#include <string>

namespace harvester {

namespace {

// Columns 2 to 7 of the row `query` finds with `number` bound as ?1; none where it finds none.
std::optional<ProductRecord> record_found(Connection& db, const Statement& query,
                                          std::int32_t number)
{
    sqlite3_bind_int(query.get(), 1, number);
    const StatementUse use(query);
    const int result = sqlite3_step(query.get());
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        db.fail();
    std::array<ByteString, record_columns - 1> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const unsigned char* text = sqlite3_column_text(query.get(), static_cast<int>(i));
        if (text != nullptr)
            texts[i] = utf8_to_cp1251(reinterpret_cast<const char*>(text));
    }
    return ProductRecord{number, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]};
}

} // namespace

void ProductStore::rewrite_record(const ProductRecord& record, std::int64_t journal_entry,
                                  const JournalRow& journal, const WaitingFiles*)
{
    Impl& store = impl_->open_with_every_column();
    const char* rowid = rowid_name(store.db, ProductStore::table, store.columns);
    std::string assignments;
    for (std::size_t i = 1; i < record_columns; ++i)
        assignments += (i == 1 ? "" : ", ") + quoted_identifier(store.columns[i].name) + " = ?"
                       + std::to_string(i + 1);
    // The row appended last with the record's number is the record's own: the one this
    // connection knows, checked to still hold the number.
    const std::string number_name = quoted_identifier(store.number_column_of_table().name);
    const std::optional<sqlite3_int64> row = store.row_of(record.number);
    const Statement update = store.db.prepare(
        "UPDATE " + quoted_table + " SET " + assignments + " WHERE " + rowid + " = "
        + (row ? std::to_string(*row) + " AND " + number_name + " = ?1"
               : std::string("(SELECT ") + rowid + " FROM " + quoted_table + " WHERE " + number_name
                     + " = ?1 ORDER BY " + rowid + " DESC LIMIT 1)"));
    std::array<std::string, record_columns - 1> utf8;
    sqlite3_bind_int(update.get(), 1, record.number);
    store.bind_texts(update.get(), record, utf8);

    Transaction transaction(store.db);
    {
        const StatementUse use(update);
        if (sqlite3_step(update.get()) != SQLITE_DONE)
            store.db.fail();
    }
    const bool rewritten = sqlite3_changes(store.db.get()) > 0;
    if (rewritten)
        rewrite_journal_row(store.db, journal_entry, journal);
    transaction.commit();
    // A record whose row was taken out of the table meanwhile is stored anew, not lost.
    if (!rewritten)
        append_record(record, &journal);
}

std::optional<ProductRecord> ProductStore::stored_record(std::int32_t number)
{
    Impl& store = impl_->open_with_every_column();
    const char* rowid = rowid_name(store.db, ProductStore::table, store.columns);
    std::string select = "SELECT ";
    for (std::size_t i = 1; i < record_columns; ++i)
        select += (i == 1 ? "" : ", ") + quoted_identifier(store.columns[i].name);
    select += " FROM " + quoted_table + " WHERE ";
    const std::string number_name = quoted_identifier(store.number_column_of_table().name);
    // The row this connection knows for the number, checked to still hold it; where another
    // program changed the table meanwhile, the row appended last with the number.
    const std::optional<sqlite3_int64> row = store.row_of(number);
    if (!row)
        return std::nullopt;
    if (std::optional<ProductRecord> found =
            record_found(store.db,
                         store.db.prepare(select + rowid + " = " + std::to_string(*row) + " AND "
                                          + number_name + " = ?1"),
                         number))
        return found;
    store.rows.forget();
    return record_found(store.db,
                        store.db.prepare(select + number_name + " = ?1 ORDER BY " + rowid
                                         + " DESC LIMIT 1"),
                        number);
}

ProductRecord ProductStore::as_stored(const ProductRecord& record)
{
    Impl& store = impl_->open_with_every_column();
    ProductRecord cut = record;
    ByteString* texts[] = {&cut.category,   &cut.maker,   &cut.name,
                           &cut.image_file, &cut.summary, &cut.page_text};
    for (std::size_t i = 0; i < record_columns - 1; ++i) {
        const std::int32_t limit = store.columns[i + 1].text_limit;
        if (limit != no_text_limit && length(*texts[i]) > limit)
            texts[i]->resize(static_cast<std::size_t>(limit));
    }
    return cut;
}

} // namespace harvester
