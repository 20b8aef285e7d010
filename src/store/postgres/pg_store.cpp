#include "store/postgres/pg_store.h"

#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_store_rows.h"
#include "store/record_number.h"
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
    : impl_(new Impl{std::move(connection_string), {}, {}, {}, 0, false})
{
}

PgStore::~PgStore() = default;

std::int32_t PgStore::next_number()
{
    Impl& store = *impl_;
    store.columns.clear();
    return store.guarded([&] {
        store.own_last_order.reset();
        return number_after(store.last_row().number);
    });
}

PgAppend PgStore::begin_append()
{
    Impl& store = *impl_;
    if (store.append_open)
        throw Failure("An append is open on this store already");
    return store.guarded([&] {
        begin_locked_transaction(store.db);
        try {
            // A statement of its own after the lock: in READ COMMITTED it reads what the
            // writer before committed while this one waited.
            const PgLastRow last = store.last_row();
            const bool counting_on = store.own_last_order && last.order == store.own_last_order;
            const std::int32_t number =
                counting_on ? wrapping_increment(store.own_last_number) : number_after(last.number);
            store.append_open = true;
            return PgAppend(store, number);
        } catch (...) {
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
            if (!store.update(record)) {
                const std::int64_t order = store.insert(record, record.number);
                // The run counts on from its own last number, not from the row appended anew.
                if (store.own_last_order && order != 0)
                    store.own_last_order = order;
            }
            with(store.db);
            const PgResult result = store.db.exec("COMMIT");
            if (std::string(PQcmdStatus(result.get())) != "COMMIT")
                throw Failure("The record was not stored: its transaction was rolled back");
        } catch (...) {
            store.roll_back_quietly();
            throw;
        }
    });
}

void PgStore::close()
{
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
    other.store_ = nullptr;
}

PgAppend::~PgAppend()
{
    if (store_ == nullptr)
        return;
    store_->roll_back_quietly();
    store_->append_open = false;
}

void PgAppend::insert(const ProductRecord& record)
{
    if (store_ == nullptr)
        throw Failure("The append is over");
    const std::int32_t number = inserted_ ? wrapping_increment(last_number_) : number_;
    if (record.number != number)
        throw Failure("Record " + std::to_string(record.number) + " appended as number "
                      + std::to_string(number));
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
    if (inserted_ && order_ != 0) {
        store.own_last_order = order_;
        store.own_last_number = last_number_;
    }
}

} // namespace harvester
