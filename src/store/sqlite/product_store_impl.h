#pragma once

// The state of one ProductStore, shared by the files that make up the store: appending
// (product_store.cpp) and reading and rewriting stored records (product_store_records.cpp).

#include "store/sqlite/product_store.h"
#include "store/sqlite/rows_by_number.h"
#include "store/sqlite/sqlite_handles.h"
#include "store/sqlite/table_columns.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace harvester {

// Column 1 (the number) and the six texts.
inline constexpr std::size_t record_columns = 7;

inline const std::string quoted_table = quoted_identifier(ProductStore::table);

struct ProductStore::Impl {
    std::string path;
    std::chrono::milliseconds busy_timeout;
    Connection db;
    std::vector<TableColumn> columns;
    Statement insert; // prepared by the first append on a connection
    Statement journal_insert;
    // The journal mode the file had before this connection switched it to WAL; empty when it
    // was not switched.
    std::string mode_before;
    RowsByNumber rows;

    void open();
    void open_checked();
    void switch_to_write_ahead_log();
    void close();
    // The store open, its table checked to have all of the record's columns.
    Impl& open_with_every_column();
    // The row holding record `number`: the one appended last with it; none where no row has it.
    std::optional<sqlite3_int64> row_of(std::int32_t number);
    std::int32_t last_number();
    const TableColumn& number_column_of_table() const;
    void prepare_insert();
    // Binds columns 2 to 7 of `record` as parameters 2 to 7; `utf8` keeps the converted texts
    // until the statement has run.
    void bind_texts(sqlite3_stmt* statement, const ProductRecord& record,
                    std::array<std::string, record_columns - 1>& utf8) const;
};

} // namespace harvester
