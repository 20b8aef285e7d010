// The table of store cases (tests/store/record_store_cases_test.cpp) on zevaro.mdb's store: a
// SQLite file in a temporary folder.
#include "store/record_store_cases.h"
#include "store/sqlite/product_store.h"
#include "support/product_records.h"
#include "support/temp_folder.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// Gives the shared store cases a SQLite database in its own TempFolder. Every call that makes a
// table deletes the database first and builds it anew through TestDatabase. open_store only hands
// a ProductStore the path, so a case may make its table before the store is opened or after.
class SqliteStoreContext : public StoreContext {
public:
    void make_table(const std::string& columns) override
    {
        // Wraps the columns in a create statement for the product table; for example, "Number
        // INTEGER, a" becomes "CREATE TABLE zevaro_com_base (Number INTEGER, a);".
        make_table_with("CREATE TABLE zevaro_com_base (" + columns + ");");
    }
    // A new file each time: some of SQLite's tables cannot be altered into others.
    void make_table_with(const std::string& statements) override
    {
        // Removing the database first means the statements always run on an empty database, never
        // on one a previous case left behind. Removing a database that does not exist is not an
        // error, so the first call works too.
        std::filesystem::remove(database());
        TestDatabase(database()).exec(statements);
    }
    void make_standard_table() override { make_table_with(standard_schema); }
    void make_database_without_table() override
    {
        // The result is a valid, non-empty database that simply lacks the product table, which the
        // shared cases expect to fail with missing_table_message.
        make_table_with("CREATE TABLE other (Number INTEGER);");
    }
    void exec(const std::string& sql) override { TestDatabase(database()).exec(sql); }
    std::vector<Row> rows(const std::string& columns) override
    {
        // Ordering by rowid returns rows in the order they were appended, whatever their Number
        // values are.
        return TestDatabase(database())
            .rows("SELECT " + columns + " FROM zevaro_com_base ORDER BY rowid");
    }
    std::unique_ptr<RecordStore> open_store() override
    {
        return std::make_unique<ProductStore>(database().string());
    }

    // This engine keeps the order of rows in the rowid, not in a table column.
    bool order_is_a_column() const override { return false; }
    std::string missing_table_message() const override { return "no such table: zevaro_com_base"; }
    // SQLite's messages; a record keeps its own number here, so a number can be refused.
    std::vector<RefusedRow> refused_rows() const override
    {
        // Record 1 with its page text cleared. The store writes an empty page text as no value, so
        // the NOT NULL rule refuses it.
        ProductRecord empty_page = record(1);
        empty_page.page_text.clear();
        // "12" can be stored in the INTEGER Category column of the STRICT table, so this record is
        // the one that table accepts after refusing record(1).
        ProductRecord numeric_category = record(7);
        numeric_category.category = "12";
        // Each entry gives a description, the statements that make the table, a record the table
        // refuses, the message SQLite gives for it, and a record the same table then accepts.
        return {
            {"a CHECK rule",
             "CREATE TABLE zevaro_com_base (Number INTEGER CHECK (Number > 0), a, b, c, d, e, f);",
             record(-3), "CHECK constraint failed: Number > 0", record(7)},
            {"a STRICT column type",
             "CREATE TABLE zevaro_com_base (Number INTEGER, Category INTEGER, b TEXT, c TEXT, "
             "d TEXT, e TEXT, f TEXT) STRICT;",
             record(1), "cannot store TEXT value in INTEGER column zevaro_com_base.Category",
             numeric_category},
            {"a page text that must not be empty",
             "CREATE TABLE zevaro_com_base (Number INTEGER, a, b, c, d, e, PageText NOT NULL);",
             empty_page, "NOT NULL constraint failed: zevaro_com_base.PageText", record(7)},
            {"a unique Number",
             "CREATE TABLE zevaro_com_base (Number INTEGER UNIQUE, a, b, c, d, e, f);"
             "INSERT INTO zevaro_com_base (Number) VALUES (1);",
             record(1), "UNIQUE constraint failed: zevaro_com_base.Number", record(7)},
        };
    }

private:
    // The database path lives inside folder_, so every context has a database of its own.
    std::filesystem::path database() const { return folder_ / "zevaro.mdb"; }

    TempFolder folder_;
};

// The engine's name, plus a factory that builds a fresh context each time it is called.
const StoreEngine sqlite_engine = {"ProductStore",
                                   [] { return std::make_unique<SqliteStoreContext>(); }};

} // namespace

INSTANTIATE_TEST_SUITE_P(Sqlite, RecordStoreCases, ::testing::Values(sqlite_engine));
