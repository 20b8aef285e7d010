#include "store/sqlite/product_store.h"

#include "store/record_files.h"
#include "store/sqlite/product_store_impl.h"
#include "store/sqlite/run_journal.h"
#include "store/sqlite/table_columns.h"
#include "text/cp1251.h"
#include "text/failure.h"

#include <array>
#include <exception>
#include <vector>

namespace harvester {

namespace {

constexpr const char* number_column = "Number";
// What a table without that column makes next_number fail with.
constexpr const char* number_not_found = "Query1: Field 'Number' not found";

bool same_name(const std::string& a, const char* b)
{
    return sqlite3_stricmp(a.c_str(), b) == 0;
}

// The number after `last`, wrapping at the top of the 32-bit range; 1 instead of 0.
std::int32_t number_after(std::int32_t last)
{
    const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(last) + 1u);
    return next == 0 ? 1 : next;
}

} // namespace

void ProductStore::Impl::open()
{
    close();
    try {
        open_checked();
    } catch (...) {
        close(); // a half-open store would take the next append for a usable one
        throw;
    }
}

void ProductStore::Impl::open_checked()
{
    db.open(path);
    sqlite3_busy_timeout(db.get(), static_cast<int>(busy_timeout.count()));

    // The table is looked at before anything is written, so that a file that is no database
    // with the table (an empty file, a text file) fails and stays exactly as it was.
    columns = read_table_columns(db, ProductStore::table);
    if (columns.empty()) {
        // No such table: let SQLite say so in its own words.
        db.prepare("SELECT * FROM " + quoted_table);
        throw Failure(std::string("no such table: ") + ProductStore::table);
    }
    switch_to_write_ahead_log();
}

// WAL with synchronous=NORMAL keeps every committed record through a killed process and never
// corrupts the file on power loss, without a sync per record. The switch is tried without
// waiting: when another program holds the file, the file stays in its mode for this run rather
// than the run waiting for it. A file left in rollback-journal mode keeps SQLite's default
// synchronous=FULL, which that mode needs to be safe on power loss. close() puts the mode back.
void ProductStore::Impl::switch_to_write_ahead_log()
{
    int result = SQLITE_OK;
    const std::string mode = db.first_text("PRAGMA main.journal_mode", result);
    if (result != SQLITE_OK)
        db.fail();
    if (same_name(mode, "wal"))
        return;
    sqlite3_busy_timeout(db.get(), 0);
    const std::string switched = db.first_text("PRAGMA main.journal_mode=WAL", result);
    sqlite3_busy_timeout(db.get(), static_cast<int>(busy_timeout.count()));
    if (result != SQLITE_OK && result != SQLITE_BUSY && result != SQLITE_LOCKED)
        db.fail();
    if (result != SQLITE_OK || !same_name(switched, "wal"))
        return;
    mode_before = mode;
    db.first_text("PRAGMA main.synchronous=NORMAL", result);
    if (result != SQLITE_OK)
        db.fail();
}

// Between runs the file alone holds every record, in the journal mode it had: the log is
// copied into it and removed. Where another program keeps the file open meanwhile, the records
// stay safe in the log, and that program's last close copies them in.
void ProductStore::Impl::close()
{
    insert = Statement();
    journal_insert = Statement();
    columns.clear();
    rows.forget();
    const bool was_open = db.is_open();
    if (was_open) {
        int result = SQLITE_OK;
        if (!mode_before.empty())
            db.first_text("PRAGMA main.journal_mode=" + mode_before, result);
        else
            db.first_text("PRAGMA main.wal_checkpoint(TRUNCATE)", result);
    }
    mode_before.clear();
    db.close();
    // SQLite removes the log without syncing its folder: a power cut could bring the log back
    // beside a file that went on without it.
    if (was_open) {
        try {
            sync_folder_of(path);
        } catch (const std::exception&) {
            // Never fails: the records are in the file either way.
        }
    }
}

// The Number column, found by its name with letter case ignored.
const TableColumn& ProductStore::Impl::number_column_of_table() const
{
    for (const TableColumn& column : columns)
        if (same_name(column.name, number_column))
            return column;
    throw Failure(number_not_found);
}

std::int32_t ProductStore::Impl::last_number()
{
    const TableColumn& number = number_column_of_table();
    const char* rowid = rowid_name(db, ProductStore::table, columns);
    // Reading backwards from the end of the rowid order costs the same for any size of table.
    const Statement query = db.prepare("SELECT " + quoted_identifier(number.name) + " FROM "
                                       + quoted_table + " ORDER BY " + rowid + " DESC LIMIT 1");
    const StatementUse use(query);
    const int result = sqlite3_step(query.get());
    if (result == SQLITE_DONE)
        return 0;
    if (result != SQLITE_ROW)
        db.fail();
    // No value reads as 0, a text as the integer it begins with.
    return sqlite3_column_int(query.get(), 0);
}

ProductStore::Impl& ProductStore::Impl::open_with_every_column()
{
    if (!db.is_open())
        open();
    if (columns.size() < record_columns)
        fail_index(static_cast<int>(columns.size()));
    return *this;
}

std::optional<sqlite3_int64> ProductStore::Impl::row_of(std::int32_t number)
{
    const std::string rowid = rowid_name(db, ProductStore::table, columns);
    const std::string number_name = quoted_identifier(number_column_of_table().name);
    const std::optional<sqlite3_int64> known =
        rows.row_of(db, quoted_table, rowid, number_name, number);
    if (!known)
        return std::nullopt;
    // The row this connection knows, checked to still hold the number; where another program
    // changed the table meanwhile, the row appended last with the number.
    const auto row_found = [&](const std::string& where) -> std::optional<sqlite3_int64> {
        const Statement query =
            db.prepare("SELECT " + rowid + " FROM " + quoted_table + " WHERE " + where);
        sqlite3_bind_int(query.get(), 1, number);
        const StatementUse use(query);
        const int result = sqlite3_step(query.get());
        if (result == SQLITE_DONE)
            return std::nullopt;
        if (result != SQLITE_ROW)
            db.fail();
        return sqlite3_column_int64(query.get(), 0);
    };
    if (row_found(rowid + " = " + std::to_string(*known) + " AND " + number_name + " = ?1"))
        return known;
    rows.forget();
    return row_found(number_name + " = ?1 ORDER BY " + rowid + " DESC LIMIT 1");
}

void ProductStore::Impl::prepare_insert()
{
    if (columns.size() < record_columns)
        fail_index(static_cast<int>(columns.size()));
    std::string names;
    std::string values;
    for (std::size_t i = 0; i < record_columns; ++i) {
        names += (i == 0 ? "" : ", ") + quoted_identifier(columns[i].name);
        values += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
    }
    insert = db.prepare("INSERT INTO " + quoted_table + " (" + names + ") VALUES (" + values + ")");
}

void ProductStore::Impl::bind_texts(sqlite3_stmt* statement, const ProductRecord& record,
                                    std::array<std::string, record_columns - 1>& utf8) const
{
    const std::array<const ByteString*, record_columns - 1> texts = {
        &record.category,   &record.maker,   &record.name,
        &record.image_file, &record.summary, &record.page_text};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const int parameter = static_cast<int>(i) + 2;
        const ByteString& text = *texts[i];
        if (i == texts.size() - 1 && text.empty()) {
            sqlite3_bind_null(statement, parameter); // an empty page text is no value
            continue;
        }
        // One byte is one character: cutting the Windows-1251 text cuts whole characters.
        // (Two calls rather than one on a conditional, which would copy the text that fits.)
        const std::int32_t limit = columns[i + 1].text_limit;
        if (limit != no_text_limit && length(text) > limit)
            utf8[i] = cp1251_to_utf8(text.substr(0, static_cast<std::size_t>(limit)));
        else
            utf8[i] = cp1251_to_utf8(text);
        sqlite3_bind_text(statement, parameter, utf8[i].data(), static_cast<int>(utf8[i].size()),
                          SQLITE_STATIC);
    }
}

ProductStore::ProductStore(std::string database_path, std::chrono::milliseconds busy_timeout)
    : impl_(new Impl{std::move(database_path), busy_timeout, {}, {}, {}, {}, {}, {}})
{
}

ProductStore::~ProductStore()
{
    impl_->close();
}

std::int32_t ProductStore::next_number()
{
    impl_->open();
    return number_after(impl_->last_number());
}

Connection& ProductStore::connection()
{
    if (!impl_->db.is_open())
        impl_->open();
    return impl_->db;
}

void ProductStore::append_record(const ProductRecord& record, const JournalRow* journal)
{
    Impl& store = *impl_;
    if (!store.db.is_open())
        store.open();
    if (!store.insert)
        store.prepare_insert();

    // The converted texts live until the row is stored; the statement binds them in place.
    std::array<std::string, record_columns - 1> utf8;
    sqlite3_stmt* insert = store.insert.get();
    const StatementUse use(store.insert);
    sqlite3_bind_int(insert, 1, record.number);
    store.bind_texts(insert, record, utf8);
    // One statement in autocommit mode, or one transaction with the journal entry: the row is
    // stored whole, committed, or not at all.
    if (journal == nullptr) {
        if (sqlite3_step(insert) != SQLITE_DONE)
            store.db.fail();
        store.rows.appended(record.number, sqlite3_last_insert_rowid(store.db.get()));
        return;
    }
    Transaction transaction(store.db);
    if (sqlite3_step(insert) != SQLITE_DONE)
        store.db.fail();
    const sqlite3_int64 row = sqlite3_last_insert_rowid(store.db.get());
    write_journal_row(store.db, store.journal_insert, *journal);
    transaction.commit();
    store.rows.appended(record.number, row);
}

void ProductStore::close()
{
    impl_->close();
}

std::string sqlite_library_version()
{
    return sqlite3_libversion();
}

void ProductStore::store_record(ProductRecord& record, JournalRow& journal,
                                const std::function<void(std::int32_t number)>&)
{
    append_record(record, &journal);
}

void ProductStore::store_records(const std::vector<NewRecord>& records,
                                 const std::function<void(std::int32_t first)>&)
{
    for (const NewRecord& record : records)
        append_record(*record.record, record.journal);
}

HarvestJournal& ProductStore::journal()
{
    if (!journal_)
        journal_ = std::make_unique<RunJournal>(*this);
    return *journal_;
}

} // namespace harvester
