#include "store/pg_store.h"
#include "store/pg_handles.h"
#include "store/pg_schema.h"
#include "support/failure_message.h"
#include "support/pg_test_database.h"
#include "support/temp_folder.h"
#include "support/test_database.h"
#include "text/cp1251.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* all_columns = "Number, Category, Maker, Name, ImageFile, Summary, PageText";

ProductRecord record(std::int32_t number, ByteString name = "Name")
{
    ProductRecord r;
    r.number = number;
    r.category = "Category";
    r.maker = "Maker";
    r.name = std::move(name);
    r.image_file = "images/00000001.jpg";
    r.summary = "Summary";
    r.page_text = "Page\r\n";
    return r;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char byte : bytes)
        text += std::string{digits[byte >> 4], digits[byte & 15], ' '};
    return text;
}

// Waits, a bounded time, until `condition` holds; false when it never did.
template <class Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class PgStoreTest : public ::testing::Test {
protected:
    // A table made by the statements, in place of the one there was.
    void make_table(const std::string& sql)
    {
        db.exec("DROP TABLE IF EXISTS zevaro_com_base;" + sql);
    }
    // The table as --init makes it.
    void make_standard_table()
    {
        db.exec("DROP TABLE IF EXISTS zevaro_com_base");
        prepare_database(db.connection_string());
    }
    std::vector<Row> stored_rows(const std::string& columns = all_columns)
    {
        return db.rows("SELECT " + columns + " FROM zevaro_com_base ORDER BY append_order");
    }
    // A connection string that names its connection, so that the test can find it.
    std::string named_connection(const std::string& name) const
    {
        return db.connection_string() + " application_name=" + name;
    }

    PgTestDatabase db;
};

} // namespace

TEST_F(PgStoreTest, TheServerAnswers)
{
    EXPECT_EQ(db.value("SELECT 1 + 1"), "2");
}
