#pragma once

#include "store/product_record.h"
#include "store/record_store.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace harvester::testing {

// A row that a rule of its table refuses, in the engine's own words.
struct RefusedRow {
    const char* row;
    std::string table; // the statements that make the table, in the engine's own SQL
    ProductRecord record;
    std::string message;
    ProductRecord accepted; // a record the same table takes
};

// What the table of store cases (record_store_cases_test.cpp) needs of one engine: a table
// made as a case says, the rows read back, and the engine's record store on them. The cases
// see the store only as a RecordStore.
class StoreContext {
public:
    virtual ~StoreContext() = default;

    // In place of any table there was, zevaro_com_base with `columns`, written in SQL that both
    // engines read. Where the engine keeps no order of appending of its own, a column that
    // keeps it comes after them.
    virtual void make_table(const std::string& columns) = 0;
    // In place of any table there was, the table that `statements` make, in the engine's SQL.
    virtual void make_table_with(const std::string& statements) = 0;
    // The table as --init makes it.
    virtual void make_standard_table() = 0;
    // A database without the table.
    virtual void make_database_without_table() = 0;
    virtual void exec(const std::string& sql) = 0;
    // `columns` of every row of the table, in the order the rows were appended.
    virtual std::vector<Row> rows(const std::string& columns) = 0;
    // A record store on the database, connected or opened by its first operation.
    virtual std::unique_ptr<RecordStore> open_store() = 0;

    // Whether the order of appending is kept in one of the table's columns, which counts by
    // position as the others do (PostgreSQL's identity column; SQLite's rowid is none).
    virtual bool order_is_a_column() const = 0;
    // What the store says of a database without the table.
    virtual std::string missing_table_message() const = 0;
    // The rules of a table that refuse a row, the engine's own.
    virtual std::vector<RefusedRow> refused_rows() const = 0;
};

// One engine the cases run on: its name in the tests' names, and how a test gets its context.
struct StoreEngine {
    std::string name;
    std::function<std::unique_ptr<StoreContext>()> context;
};

// CTest names each case after it: Engine/RecordStoreCases.Case/ProductStore.
inline void PrintTo(const StoreEngine& engine, std::ostream* out)
{
    *out << engine.name;
}

// The table of store cases; each engine's test binary instantiates it with its own engine:
//
//     INSTANTIATE_TEST_SUITE_P(Engine, RecordStoreCases, ::testing::Values(engine));
class RecordStoreCases : public ::testing::TestWithParam<StoreEngine> {
protected:
    void SetUp() override { context = GetParam().context(); }

    std::unique_ptr<StoreContext> context;
};

} // namespace harvester::testing
