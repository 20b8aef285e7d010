#pragma once

#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_pipeline.h"
#include "store/postgres/pg_store.h"
#include "store/postgres/pg_table_columns.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace harvester {

// The rows of the product table as the PostgreSQL store reaches them: the connection, the
// table's columns, the row appended last, a record inserted or mended. When numbers are taken
// and under which lock is the store's (pg_store.cpp).

// The row appended last: its place in the order and its Number (0 for none).
struct PgLastRow {
    std::optional<std::int64_t> order; // none for an empty table
    std::int32_t number = 0;
};

struct PgStore::Impl {
    std::string connection_string;
    PgConnection db;
    std::vector<PgTableColumn> columns; // read again by next_number and after connecting
    // This store's last append in the current run; the run counts on from it while it is the
    // table's last row.
    std::optional<std::int64_t> own_last_order;
    std::int32_t own_last_number = 0;
    bool append_open = false;
    // Where each number's row lies in the order, read in one pass at the first look-up of a
    // stored record and again with the columns: the table has no index on its numbers, so a
    // look-up by the number alone would read the whole table for each listing row of an update.
    std::unordered_map<std::int32_t, std::int64_t> orders_by_number = {};
    bool orders_read = false;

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
    PgLastRow last_row();
    // The place in the order of the row appended last with `number`, as the one pass read it;
    // none where that pass found none.
    std::optional<std::int64_t> order_of(std::int32_t number);
    // Places the record's values as `number`; gives the new row's place in the order, or 0
    // when the table has no identity column.
    std::int64_t insert(const ProductRecord& record, std::int32_t number);
    // The statement that places them; `returns_order` tells whether it gives the row's place.
    PgStatement insert_statement(const ProductRecord& record, std::int32_t number,
                                 bool& returns_order);
    // Columns 2 to 7 of `record` as bound values.
    std::vector<PgParameter> text_parameters(const ProductRecord& record) const;
    // Gives the last row numbered `number` columns 2 to 7 of `record`; false when no row has it.
    bool update(const ProductRecord& record);
};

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

} // namespace harvester
