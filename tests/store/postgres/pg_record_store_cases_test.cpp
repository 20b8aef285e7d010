// The table of store cases (tests/store/record_store_cases_test.cpp) on a shared database's
// store: a fresh database for each test on the test binary's own PostgreSQL server.
#include "store/postgres/pg_record_store.h"
#include "store/postgres/pg_schema.h"
#include "store/record_store_cases.h"
#include "support/pg_test_database.h"
#include "support/product_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

class PgStoreContext : public StoreContext {
public:
    // The order of appending in the column a table made by --init has for it.
    void make_table(const std::string& columns) override
    {
        make_table_with("CREATE TABLE zevaro_com_base (" + columns
                        + ", append_order BIGINT GENERATED ALWAYS AS IDENTITY);");
    }
    void make_table_with(const std::string& statements) override
    {
        db_.exec("DROP TABLE IF EXISTS zevaro_com_base;" + statements);
    }
    void make_standard_table() override
    {
        db_.exec("DROP TABLE IF EXISTS zevaro_com_base");
        prepare_database(db_.connection_string());
    }
    void make_database_without_table() override
    {
        db_.exec("DROP TABLE IF EXISTS zevaro_com_base");
    }
    void exec(const std::string& sql) override { db_.exec(sql); }
    std::vector<Row> rows(const std::string& columns) override
    {
        return db_.rows("SELECT " + columns + " FROM zevaro_com_base ORDER BY append_order");
    }
    std::unique_ptr<RecordStore> open_store() override
    {
        return std::make_unique<PgRecordStore>(db_.connection_string());
    }

    bool order_is_a_column() const override { return true; }
    std::string missing_table_message() const override
    {
        return "relation \"zevaro_com_base\" does not exist";
    }
    // The server's messages. A record takes its number at commit here, and the next one takes
    // the same number after a refusal: the rules refuse texts. PgStoreTest refuses numbers,
    // appending under a number of its own.
    std::vector<RefusedRow> refused_rows() const override
    {
        ProductRecord refused_category = record(1);
        refused_category.category = "Refused";
        ProductRecord empty_page = record(1);
        empty_page.page_text.clear();
        return {
            {"a CHECK rule",
             "CREATE TABLE zevaro_com_base (Number INTEGER, Category TEXT CHECK (Category <> "
             "'Refused'), b TEXT, c TEXT, d TEXT, e TEXT, f TEXT, "
             "append_order BIGINT GENERATED ALWAYS AS IDENTITY);",
             refused_category,
             "new row for relation \"zevaro_com_base\" violates check constraint "
             "\"zevaro_com_base_category_check\"",
             record(1)},
            {"a page text that must not be empty",
             "CREATE TABLE zevaro_com_base (Number INTEGER, a TEXT, b TEXT, c TEXT, d TEXT, "
             "e TEXT, PageText TEXT NOT NULL, append_order BIGINT GENERATED ALWAYS AS IDENTITY);",
             empty_page,
             "null value in column \"pagetext\" of relation \"zevaro_com_base\" violates "
             "not-null constraint",
             record(1)},
        };
    }

private:
    PgTestDatabase db_;
};

const StoreEngine postgres_engine = {"PgRecordStore",
                                     [] { return std::make_unique<PgStoreContext>(); }};

} // namespace

INSTANTIATE_TEST_SUITE_P(Postgres, RecordStoreCases, ::testing::Values(postgres_engine));
