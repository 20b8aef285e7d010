/*
 * Carries out PgStore's operations on a PostgreSQL connection, each inside store.guarded, and
 * PgAppend's steps on the transaction that begin_append leaves open. Every writer opens its
 * transaction through begin_locked_transaction, so reading the last row, inserting and committing
 * all happen under one lock shared by all harvesters. A successful commit notes this store's last
 * row in own_last_order and own_last_number. begin_append counts on from them only while that row
 * is still the table's last, and next_number clears them to start a run. Only one PgAppend is open
 * per store, tracked by append_open, which every path that ends its transaction clears.
 */
#include "store/postgres/pg_store.h"

#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_pipeline.h"
#include "store/postgres/pg_record_files.h"
#include "store/postgres/pg_store_rows.h"
#include "store/record_number.h"
#include "text/cp1251.h"
#include "text/failure.h"

#include <functional>
#include <string>
#include <utility>

namespace harvester {

void begin_locked_transaction(PgConnection& db)
{
    // The lock's first key spells "harv". It is the database's, so writers on every machine
    // meet in it; a transaction's lock ends with the transaction, also when the connection
    // breaks.
    db.exec_script(
        "BEGIN ISOLATION LEVEL READ COMMITTED; SELECT pg_advisory_xact_lock(1751216758, 1)");
}

PgStore::PgStore(std::string connection_string)
    : impl_(new Impl{std::move(connection_string), {}, {}, {}, 0, false, {}, false})
{
}

PgStore::~PgStore() = default;

std::int32_t PgStore::next_number()
{
    Impl& store = *impl_;
    // The columns are forgotten so that this call works with the table's columns as they are now,
    // as next_number promises.
    store.columns.clear();
    return store.guarded([&] {
        // Forgetting this store's last row makes the run's first begin_append take number_after
        // the last row, which is what this returns, instead of counting on from an earlier run.
        store.own_last_order.reset();
        return number_after(store.last_row().number);
    });
}

PgAppend PgStore::begin_append()
{
    Impl& store = *impl_;
    // The open append owns the connection's transaction, so a second BEGIN on it would mix the
    // two.
    if (store.append_open)
        throw Failure("An append is open on this store already");
    return store.guarded([&] {
        begin_locked_transaction(store.db);
        try {
            // A statement of its own after the lock: in READ COMMITTED it reads what the
            // writer before committed while this one waited.
            const PgLastRow last = store.last_row();
            // Counts on only while this store's last committed row is still the table's last. For
            // example, own_last_order 42 and own_last_number 7 with the last row's order 42 give
            // 8. If another writer has since appended a row of order 43, the number is
            // number_after that row's Number instead.
            const bool counting_on = store.own_last_order && last.order == store.own_last_order;
            const std::int32_t number =
                counting_on ? wrapping_increment(store.own_last_number) : number_after(last.number);
            // From here the transaction and its lock belong to the returned PgAppend, which
            // commits them or rolls them back.
            store.append_open = true;
            return PgAppend(store, number);
        } catch (...) {
            // Rolling back ends the transaction and with it the advisory lock, so a failed begin
            // keeps no other writer waiting.
            store.roll_back_quietly();
            throw;
        }
    });
}

void PgStore::append_record(const ProductRecord& record)
{
    Impl& store = *impl_;
    if (store.append_open)
        throw Failure("An append is open on this store already");
    store.guarded([&] {
        begin_locked_transaction(store.db);
        try {
            // own_last_order is left as it was, so when this row is now the table's last, the next
            // begin_append stops counting on and takes the number after this record's.
            store.insert(record, record.number);
            store.db.exec("COMMIT");
        } catch (...) {
            store.roll_back_quietly();
            throw;
        }
    });
}

void PgStore::rewrite_record(const ProductRecord& record,
                             const std::function<void(PgConnection&)>& with)
{
    Impl& store = *impl_;
    if (store.append_open)
        throw Failure("An append is open on this store already");
    store.guarded([&] {
        begin_locked_transaction(store.db);
        try {
            // update is false when no row holds record.number, and the record is then appended
            // anew.
            if (!store.update(record)) {
                // When a run is counting on, own_last_order moves to the new row, which is now the
                // table's last and would otherwise stop the next begin_append from counting on.
                // own_last_number stays, so the run continues from its own last number. insert
                // gives 0 without an identity column.
                const std::int64_t order = store.insert(record, record.number);
                // The run counts on from its own last number, not from the row appended anew.
                if (store.own_last_order && order != 0)
                    store.own_last_order = order;
            }
            // `with` writes inside the same locked transaction, so its writes are committed or
            // rolled back together with the record.
            with(store.db);
            const PgResult result = store.db.exec("COMMIT");
            // An aborted transaction reports ROLLBACK for COMMIT rather than raising an error, so
            // the status is compared by text.
            if (std::string(PQcmdStatus(result.get())) != "COMMIT")
                throw Failure("The record was not stored: its transaction was rolled back");
        } catch (...) {
            store.roll_back_quietly();
            throw;
        }
    });
}

std::optional<ProductRecord> PgStore::stored_record(std::int32_t number)
{
    Impl& store = *impl_;
    return store.guarded([&]() -> std::optional<ProductRecord> {
        // Columns 1 to 7 are addressed by position, so a table with fewer fails through fail_index
        // with its column count.
        if (store.columns.size() < 7)
            fail_index(static_cast<int>(store.columns.size()));
        const std::string table_name = store.db.identifier(PgStore::table);
        const std::string order_name = store.db.identifier(store.order_column_of_table().name);
        std::string names;
        // Columns 2 to 7 are named by position, each cast to text, so any column type comes back
        // as its text form.
        for (std::size_t i = 1; i < 7; ++i)
            names += (i == 1 ? "" : ", ") + store.db.identifier(store.columns[i].name) + "::text";
        const std::string number_name = store.db.identifier(store.number_column_of_table().name);
        // The row the one pass found, checked to still hold the number; where another
        // harvester or program changed the table since, the row appended last with it.
        const std::optional<std::int64_t> order = store.order_of(number);
        PgResult result;
        if (order)
            result =
                store.db.exec("SELECT " + names + " FROM " + table_name + " WHERE " + order_name
                                  + " = $2 AND " + number_name + " = $1",
                              {PgParameter::integer(number), PgParameter::big_integer(*order)});
        // The largest order holding the number is read fresh when the cache has no entry, or when
        // the cached row no longer holds the number. The subquery is NULL when no row has the
        // number, which matches nothing.
        if (!order || PQntuples(result.get()) == 0)
            result = store.db.exec("SELECT " + names + " FROM " + table_name + " WHERE "
                                       + order_name + " = (SELECT max(" + order_name + ") FROM "
                                       + table_name + " WHERE " + number_name + " = $1)",
                                   {PgParameter::integer(number)});
        if (PQntuples(result.get()) == 0)
            return std::nullopt;
        ByteString texts[6];
        // A NULL column, such as an empty page text, reads back as an empty text. Every other
        // column is turned back from UTF-8 into Windows-1251.
        for (int i = 0; i < 6; ++i)
            if (!value_is_null(result.get(), 0, i))
                texts[i] = utf8_to_cp1251(value_text(result.get(), 0, i));
        return ProductRecord{number, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]};
    });
}

std::optional<FileNote> PgStore::stored_picture(std::int32_t number)
{
    // stored_file writes the column name into the SQL as it is, so only these fixed names are
    // passed.
    return stored_file(number, "picture");
}

std::optional<FileNote> PgStore::stored_page_copy(std::int32_t number)
{
    return stored_file(number, "page_copy");
}

std::optional<FileNote> PgStore::stored_file(std::int32_t number, const std::string& column)
{
    Impl& store = *impl_;
    return store.guarded([&]() -> std::optional<FileNote> {
        // The server works out the size and SHA-256, so the file's bytes never cross the
        // connection. A row whose column is NULL counts as none.
        const PgResult result =
            store.db.exec("SELECT octet_length(" + column + "), encode(sha256(" + column
                              + "), 'hex') FROM " + pg_record_files_table
                              + " WHERE number = $1 AND " + column + " IS NOT NULL",
                          {PgParameter::integer(number)});
        if (PQntuples(result.get()) == 0)
            return std::nullopt;
        // The first value is the byte count, parsed as a 64-bit integer; the second is the digest
        // as hex text.
        return FileNote{std::stoll(value_text(result.get(), 0, 0)), value_text(result.get(), 0, 1)};
    });
}

ProductRecord PgStore::as_stored(const ProductRecord& record)
{
    Impl& store = *impl_;
    return store.guarded([&] {
        if (store.columns.size() < 7)
            fail_index(static_cast<int>(store.columns.size()));
        ProductRecord cut = record;
        ByteString* texts[] = {&cut.category,   &cut.maker,   &cut.name,
                               &cut.image_file, &cut.summary, &cut.page_text};
        // This makes the same cut that text_parameters makes before inserting, so comparing the
        // result with stored_record's compares like with like. A column without a size keeps the
        // whole text.
        for (std::size_t i = 0; i < 6; ++i) {
            const std::int32_t limit = store.columns[i + 1].text_limit;
            if (limit != pg_no_text_limit && length(*texts[i]) > limit)
                texts[i]->resize(static_cast<std::size_t>(limit));
        }
        return cut;
    });
}

void PgStore::close()
{
    // Closing would end the open append's transaction while the append still relies on it.
    if (impl_->append_open)
        throw Failure("An append is open on this store");
    impl_->db.close();
    impl_->columns.clear();
}

PgAppend::PgAppend(PgAppend&& other) noexcept
    : store_(other.store_),
      number_(other.number_),
      order_(other.order_),
      last_number_(other.last_number_),
      inserted_(other.inserted_)
{
    // Only the moved-to append keeps the store, so a single destructor rolls back.
    other.store_ = nullptr;
}

PgAppend::~PgAppend()
{
    if (store_ == nullptr)
        return;
    // Reached only when neither commit nor commit_all cleared store_. The rollback ends the
    // transaction and its lock, and the store then accepts a new append.
    store_->roll_back_quietly();
    store_->append_open = false;
}

void PgAppend::insert(const ProductRecord& record)
{
    if (store_ == nullptr)
        throw Failure("The append is over");
    // The first insert uses number(), for example 8, and each further one counts on from the last:
    // 9, 10, and so on, wrapping past 2147483647.
    const std::int32_t number = inserted_ ? wrapping_increment(last_number_) : number_;
    if (record.number != number)
        throw Failure("Record " + std::to_string(record.number) + " appended as number "
                      + std::to_string(number));
    // order_ keeps the identity value the row was given, or 0 without an identity column, for
    // commit to hand to the store.
    order_ = store_->on_connection([&] { return store_->insert(record, number); });
    last_number_ = number;
    inserted_ = true;
}

PgConnection& PgAppend::connection()
{
    if (store_ == nullptr)
        throw Failure("The append is over");
    return store_->db;
}

void PgAppend::commit()
{
    if (store_ == nullptr)
        throw Failure("The append is over");
    PgStore::Impl& store = *store_;
    // The transaction is over either way: committed, or rolled back by the server.
    store_ = nullptr;
    store.append_open = false;
    store.on_connection([&] {
        const PgResult result = store.db.exec("COMMIT");
        // A transaction that failed on its way answers COMMIT with ROLLBACK, and no error.
        if (std::string(PQcmdStatus(result.get())) != "COMMIT")
            throw Failure("The record was not stored: its transaction was rolled back");
    });
    // Reached only when COMMIT was accepted. With nothing inserted, or no identity column,
    // own_last_order stays as it was.
    if (inserted_ && order_ != 0) {
        store.own_last_order = order_;
        store.own_last_number = last_number_;
    }
}

void PgAppend::commit_all(const std::vector<const ProductRecord*>& records,
                          const std::function<void(PgPipeline&, std::size_t)>& with)
{
    if (store_ == nullptr)
        throw Failure("The append is over");
    PgStore::Impl& store = *store_;
    // Numbering starts where insert() would continue, so rows placed by insert earlier and these
    // rows form one run.
    std::int32_t number = inserted_ ? wrapping_increment(last_number_) : number_;
    std::int32_t last_number = last_number_;
    bool returns_order = false;
    std::size_t last_row = 0;
    std::vector<PgResult> results;
    // A failure leaves the transaction open on the server, for the destructor to roll back.
    store.on_connection([&] {
        PgPipeline pipeline(store.db);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i]->number != number)
                throw Failure("Record " + std::to_string(records[i]->number)
                              + " appended as number " + std::to_string(number));
            // The position of this record's INSERT among the pipeline's statements, so that its
            // RETURNING value can be found after finish.
            last_row = pipeline.sent();
            pipeline.send(store.insert_statement(*records[i], number, returns_order));
            // `with` sends its statements right after the row, so they share the transaction and
            // fail with it.
            with(pipeline, i);
            last_number = number;
            number = wrapping_increment(number);
        }
        // COMMIT's own result is found by its position among the results that finish returns.
        const std::size_t commit_at = pipeline.sent();
        pipeline.send({"COMMIT", {}});
        results = pipeline.finish();
        // Cleared only once the pipeline has finished. A throw before this point leaves store_ set
        // for the destructor to roll back; after COMMIT has been answered, the transaction is over
        // either way.
        store_ = nullptr;
        store.append_open = false;
        // A transaction that failed on its way answers COMMIT with ROLLBACK, and no error.
        if (std::string(PQcmdStatus(results[commit_at].get())) != "COMMIT")
            throw Failure("The record was not stored: its transaction was rolled back");
    });
    // The last row's order comes from its own RETURNING result. With no records, what insert()
    // placed earlier is noted instead.
    if (!records.empty() && returns_order) {
        store.own_last_order = std::stoll(value_text(results[last_row].get(), 0, 0));
        store.own_last_number = last_number;
    } else if (inserted_ && order_ != 0) {
        store.own_last_order = order_;
        store.own_last_number = last_number_;
    }
}

} // namespace harvester
