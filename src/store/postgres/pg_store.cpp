#include "store/postgres/pg_store.h"

#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_table_columns.h"
#include "store/record_number.h"
#include "text/cp1251.h"
#include "text/failure.h"

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace harvester {

namespace {

// Column 1 (the number) and the six texts.
constexpr std::size_t record_columns = 7;

constexpr const char* number_column = "Number";
// What a table without that column makes next_number fail with, as in SQLite.
constexpr const char* number_not_found = "Query1: Field 'Number' not found";

bool same_name(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

// A Number's value as SQLite reads one as an integer: the integer its text begins with (so a
// numeric 57.9 gives 57, a text without digits 0), beyond 64 bits the nearest 64-bit value,
// and then its lower 32 bits.
std::int32_t integer_of(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    std::uint64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        magnitude = std::min(magnitude * 10 + std::uint64_t(text[at] - '0'), largest + 1);
    const std::uint64_t bits =
        negative ? ~std::min(magnitude, largest + 1) + 1 : std::min(magnitude, largest);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

// The row appended last: its place in the order and its Number (0 for none).
struct LastRow {
    std::optional<std::int64_t> order; // none for an empty table
    std::int32_t number = 0;
};

} // namespace

void begin_locked_transaction(PgConnection& db)
{
    // The lock's first key spells "harv". It is the database's, so writers on every machine
    // meet in it; a transaction's lock ends with the transaction, also when the connection
    // breaks.
    db.exec_script(
        "BEGIN ISOLATION LEVEL READ COMMITTED; SELECT pg_advisory_xact_lock(1751216758, 1)");
}

struct PgStore::Impl {
    std::string connection_string;
    PgConnection db;
    std::vector<PgTableColumn> columns; // read again by next_number and after connecting
    // This store's last append in the current run; the run counts on from it while it is the
    // table's last row.
    std::optional<std::int64_t> own_last_order;
    std::int32_t own_last_number = 0;
    bool append_open = false;

    void connect();
    void read_columns();
    // Connects where needed, reads the columns where they are not known, and runs `step`.
    template <class Step>
    auto guarded(Step step);
    // Runs `step` on the connection there is, never another one: a transaction ends with its
    // connection. When the connection broke, lets it go.
    template <class Step>
    auto on_connection(Step step);
    void roll_back_quietly();
    const PgTableColumn& number_column_of_table() const;
    const PgTableColumn& order_column_of_table() const;
    LastRow last_row();
    // Places the record's values as `number`; gives the new row's place in the order, or 0
    // when the table has no identity column.
    std::int64_t insert(const ProductRecord& record, std::int32_t number);
    // Columns 2 to 7 of `record` as bound values.
    std::vector<PgParameter> text_parameters(const ProductRecord& record) const;
    // Gives the last row numbered `number` columns 2 to 7 of `record`; false when no row has it.
    bool update(const ProductRecord& record);
};

void PgStore::Impl::connect()
{
    if (db.is_open())
        return;
    db.close();
    columns.clear();
    db.open(connection_string);
    require_utf8_database(db);
}

void PgStore::Impl::read_columns()
{
    columns = read_pg_table_columns(db, PgStore::table);
    if (columns.empty()) {
        // No such table: let the server say so in its own words.
        db.exec("SELECT * FROM " + db.identifier(PgStore::table) + " WHERE false");
        throw Failure(std::string("relation \"") + PgStore::table + "\" does not exist");
    }
}

template <class Step>
auto PgStore::Impl::guarded(Step step)
{
    return on_connection([&] {
        connect();
        if (columns.empty())
            read_columns();
        return step();
    });
}

template <class Step>
auto PgStore::Impl::on_connection(Step step)
{
    try {
        return step();
    } catch (...) {
        if (!db.is_open()) {
            db.close();
            columns.clear();
        }
        throw;
    }
}

void PgStore::Impl::roll_back_quietly()
{
    if (db.is_open())
        PgResult(PQexec(db.get(), "ROLLBACK"));
    if (!db.is_open())
        db.close();
}

const PgTableColumn& PgStore::Impl::number_column_of_table() const
{
    for (const PgTableColumn& column : columns)
        if (same_name(column.name, number_column))
            return column;
    throw Failure(number_not_found);
}

const PgTableColumn& PgStore::Impl::order_column_of_table() const
{
    for (const PgTableColumn& column : columns)
        if (column.identity)
            return column;
    throw Failure(std::string("Table ") + PgStore::table
                  + " has no identity column: the row appended last cannot be found");
}

LastRow PgStore::Impl::last_row()
{
    const PgTableColumn& number = number_column_of_table();
    const PgTableColumn& order = order_column_of_table();
    const std::string order_name = db.identifier(order.name);
    // Reading backwards from the end of the order costs the same for any size of table where
    // the column has an index, as append_order has.
    const PgResult result =
        db.exec("SELECT " + order_name + ", " + db.identifier(number.name) + " FROM "
                + db.identifier(PgStore::table) + " ORDER BY " + order_name + " DESC LIMIT 1");
    LastRow last;
    if (PQntuples(result.get()) == 0)
        return last;
    last.order = std::stoll(value_text(result.get(), 0, 0));
    if (!value_is_null(result.get(), 0, 1))
        last.number = integer_of(value_text(result.get(), 0, 1));
    return last;
}

std::vector<PgParameter> PgStore::Impl::text_parameters(const ProductRecord& record) const
{
    const std::array<const ByteString*, record_columns - 1> texts = {
        &record.category,   &record.maker,   &record.name,
        &record.image_file, &record.summary, &record.page_text};
    std::vector<PgParameter> parameters;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const ByteString& text = *texts[i];
        if (i == texts.size() - 1 && text.empty()) {
            parameters.push_back(PgParameter::null_text()); // an empty page text is no value
            continue;
        }
        // One byte is one character: cutting the Windows-1251 text cuts whole characters.
        const std::int32_t limit = columns[i + 1].text_limit;
        parameters.push_back(
            PgParameter::text(limit != pg_no_text_limit && length(text) > limit
                                  ? cp1251_to_utf8(text.substr(0, static_cast<std::size_t>(limit)))
                                  : cp1251_to_utf8(text)));
    }
    return parameters;
}

std::int64_t PgStore::Impl::insert(const ProductRecord& record, std::int32_t number)
{
    if (columns.size() < record_columns)
        fail_index(static_cast<int>(columns.size()));
    std::string names;
    std::string values;
    for (std::size_t i = 0; i < record_columns; ++i) {
        names += (i == 0 ? "" : ", ") + db.identifier(columns[i].name);
        values += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
    }
    const PgTableColumn* order = nullptr;
    for (const PgTableColumn& column : columns)
        if (order == nullptr && column.identity)
            order = &column;

    std::vector<PgParameter> parameters = {PgParameter::integer(number)};
    for (PgParameter& text : text_parameters(record))
        parameters.push_back(std::move(text));
    const PgResult result =
        db.exec("INSERT INTO " + db.identifier(PgStore::table) + " (" + names + ") VALUES ("
                    + values + ")"
                    + (order != nullptr ? " RETURNING " + db.identifier(order->name) : ""),
                parameters);
    return order != nullptr ? std::stoll(value_text(result.get(), 0, 0)) : 0;
}

bool PgStore::Impl::update(const ProductRecord& record)
{
    if (columns.size() < record_columns)
        fail_index(static_cast<int>(columns.size()));
    const std::string table_name = db.identifier(PgStore::table);
    const std::string order_name = db.identifier(order_column_of_table().name);
    std::string assignments;
    for (std::size_t i = 1; i < record_columns; ++i)
        assignments +=
            (i == 1 ? "" : ", ") + db.identifier(columns[i].name) + " = $" + std::to_string(i + 1);
    std::vector<PgParameter> parameters = {PgParameter::integer(record.number)};
    for (PgParameter& text : text_parameters(record))
        parameters.push_back(std::move(text));
    const PgResult result =
        db.exec("UPDATE " + table_name + " SET " + assignments + " WHERE " + order_name
                    + " = (SELECT max(" + order_name + ") FROM " + table_name + " WHERE "
                    + db.identifier(number_column_of_table().name) + " = $1)",
                parameters);
    return std::string(PQcmdTuples(result.get())) != "0";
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
            const LastRow last = store.last_row();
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
