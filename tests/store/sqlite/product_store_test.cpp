// zevaro.mdb's own rules: the file, its locks and journal modes, what only SQLite's tables can
// be. What holds on every engine is in the table of store cases,
// tests/store/record_store_cases_test.cpp, which product_store_cases_test.cpp runs on this store.
#include "store/sqlite/product_store.h"
#include "support/failure_message.h"
#include "support/product_records.h"
#include "support/temp_folder.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// A short wait for the tests in which another connection holds the file.
constexpr auto quick_timeout = 50ms;

class StoreTest : public ::testing::Test {
protected:
    std::filesystem::path database() const { return folder / "zevaro.mdb"; }

    // Makes the file with the given statements run on it.
    void make_database(const std::string& sql) { TestDatabase(database()).exec(sql); }

    std::vector<Row> stored_rows(const std::string& columns = "*")
    {
        return TestDatabase(database())
            .rows("SELECT " + columns + " FROM zevaro_com_base ORDER BY rowid");
    }

    TempFolder folder;
};

} // namespace

// The table of store cases (tests/store/record_store_cases_test.cpp) finds the Number on both
// engines; here is what only SQLite's tables can be: a column of their own named rowid, the
// Number as the rowid, a value of any type in an INTEGER column.
TEST_F(StoreTest, NumberIsFoundBesideTheRowidAndReadFromAValueOfAnyType)
{
    struct Case {
        const char* row;
        std::string schema_and_rows;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"a column named rowid does not hide the order of appending",
         "CREATE TABLE zevaro_com_base (Number INTEGER, RowId INTEGER, b, c, d, e, f);"
         "INSERT INTO zevaro_com_base (Number, RowId) VALUES (30, 2), (31, 1);",
         32},
        {"a Number that is the rowid",
         "CREATE TABLE zevaro_com_base (Number INTEGER PRIMARY KEY, a, b, c, d, e, f);"
         "INSERT INTO zevaro_com_base (Number) VALUES (40);",
         41},
        {"a text in an INTEGER column",
         standard_schema + "INSERT INTO zevaro_com_base (Number) VALUES ('12abc');"s, 13},
        {"a real number in an INTEGER column",
         standard_schema + "INSERT INTO zevaro_com_base (Number) VALUES (57.9);"s, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        std::filesystem::remove(database());
        make_database(c.schema_and_rows);
        ProductStore store(database());
        EXPECT_EQ(store.next_number(), c.expected);
    }
}

TEST_F(StoreTest, ConstructingOpensNothing)
{
    {
        ProductStore store(database());
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(StoreTest, UnusableFilesFailAtNextNumber)
{
    struct Case {
        const char* row;
        std::function<void()> prepare;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a missing file", [] {}, "unable to open database file"},
        {"an empty file", [&] { write_file(database(), ""); }, "no such table: zevaro_com_base"},
        {"a file that is no database",
         [&] { write_file(database(), "Number;Category;Name\r\n1;Chairs;Oak chair\r\n"); },
         "file is not a database"},
        {"a missing table", [&] { make_database("CREATE TABLE other (Number INTEGER);"); },
         "no such table: zevaro_com_base"},
        {"a table without rowid",
         [&] {
             make_database("CREATE TABLE zevaro_com_base (Number INTEGER PRIMARY KEY, a, b, c, "
                           "d, e, f) WITHOUT ROWID;");
         },
         "Table zevaro_com_base is WITHOUT ROWID: the row appended last cannot be found"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(database());
        c.prepare();
        const bool existed = std::filesystem::exists(database());
        const std::string bytes = existed ? read_file(database()) : "";
        // A file that is no database with the table stays exactly as it was, with nothing
        // beside it, and an append fails alike.
        const bool without_table = c.message == "no such table: zevaro_com_base"s
                                   || c.message == "file is not a database"s;
        {
            ProductStore store(database());
            EXPECT_EQ(failure_of([&] { store.next_number(); }), c.message) << "row: " << c.row;
            if (without_table) {
                EXPECT_EQ(failure_of([&] { store.append_record(record(1)); }), c.message)
                    << "row: " << c.row;
            }
        }
        EXPECT_EQ(std::filesystem::exists(database()), existed) << "row: " << c.row;
        if (without_table) {
            EXPECT_TRUE(read_file(database()) == bytes) << "row: " << c.row;
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                                    std::filesystem::directory_iterator()),
                      existed ? 1 : 0)
                << "row: " << c.row;
        }
    }
    // The missing file was not created, nor anything beside it.
    std::filesystem::remove(database());
    ProductStore store(database());
    EXPECT_NE(failure_of([&] { store.next_number(); }), "");
    EXPECT_NE(failure_of([&] { store.append_record(record(1)); }), "");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(StoreTest, AWriteProtectedFileFails)
{
    make_database(standard_schema);
    std::filesystem::permissions(database(), std::filesystem::perms::owner_read);
    if (::access(database().c_str(), W_OK) == 0)
        GTEST_SKIP() << "the user may write to write-protected files";
    ProductStore store(database());
    EXPECT_EQ(failure_of([&] { store.next_number(); }), "attempt to write a readonly database");
}

// A table only SQLite can have: names in its own quotes, a column without a name, columns
// without a type. The values go in by position all the same, each with the type of what was
// stored, which SQLite keeps for every value: an integer Number, an empty text a text, an
// empty page text no value.
TEST_F(StoreTest, AppendStoresTheSevenValuesByPositionInSqlitesOwnColumns)
{
    make_database(R"(CREATE TABLE zevaro_com_base ("number" INTEGER, [from] TEXT, `drop table` TEXT,
                     "" TEXT, e, f, g);)");
    ProductStore store(database());
    ASSERT_EQ(store.next_number(), 1);
    ProductRecord r;
    r.number = 1;
    r.category = "\xD1\xF2\xF3\xEB\xFC\xFF"; // "Стулья"
    r.name = "Robert'); DROP TABLE zevaro_com_base;--";
    r.image_file = "images/00000001.jpg";
    r.summary = "SELECT * FROM zevaro_com_base WHERE 1=1; -- ?1 :name @x $y";
    store.append_record(r);

    EXPECT_EQ(stored_rows(), (std::vector<Row>{{"1",
                                                "\xD0\xA1\xD1\x82\xD1\x83\xD0\xBB\xD1\x8C\xD1\x8F",
                                                "",
                                                r.name,
                                                r.image_file,
                                                r.summary,
                                                {}}}));
    EXPECT_EQ(stored_rows("typeof(\"number\"), typeof([from]), typeof(`drop table`), typeof(e), "
                          "typeof(f), typeof(g)"),
              (std::vector<Row>{{"integer", "text", "text", "text", "text", "null"}}));
}

// Sizes as only SQLite writes them, on TEXT and with spaces inside the parentheses; the table
// of store cases cuts to the sizes both engines write.
TEST_F(StoreTest, TextsLongerThanTheirColumnAreCutToSizesInSqlitesOwnSpelling)
{
    make_database("CREATE TABLE zevaro_com_base (Number INTEGER, Category TEXT, Maker TEXT(3), "
                  "Name TEXT, ImageFile NVARCHAR ( 4 ), Summary TEXT, PageText TEXT);");
    ProductStore store(database());
    ProductRecord r = record(1);
    r.maker = "\xC3\xE4\xE5\xC3\xE4\xE5"; // "ГдеГде"
    r.image_file = "abcdefgh";
    store.append_record(r);
    EXPECT_EQ(stored_rows("Maker, ImageFile"),
              (std::vector<Row>{{"\xD0\x93\xD0\xB4\xD0\xB5", "abcd"}}));
}

TEST_F(StoreTest, AFileHeldByAnotherProgramFailsAfterTheBusyTimeOut)
{
    struct Case {
        const char* row;
        const char* journal_mode;
        const char* lock;
        bool next_number_fails;
    };
    const std::vector<Case> cases = {
        {"a write transaction on a WAL file", "WAL", "BEGIN IMMEDIATE", false},
        {"a write transaction on a rollback-journal file", "DELETE", "BEGIN IMMEDIATE", false},
        {"an exclusive lock on a rollback-journal file", "DELETE", "BEGIN EXCLUSIVE", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(database());
        make_database(std::string(standard_schema) + "PRAGMA journal_mode=" + c.journal_mode + ";"
                      + "INSERT INTO zevaro_com_base (Number) VALUES (10);");
        TestDatabase other(database());
        other.exec(std::string(c.lock) + "; INSERT INTO zevaro_com_base (Number) VALUES (11);");
        ProductStore store(database(), quick_timeout);
        if (c.next_number_fails) {
            EXPECT_EQ(failure_of([&] { store.next_number(); }), "database is locked")
                << "row: " << c.row;
        } else {
            EXPECT_EQ(store.next_number(), 11) << "row: " << c.row;
        }
        EXPECT_EQ(failure_of([&] { store.append_record(record(11)); }), "database is locked")
            << "row: " << c.row;
        other.exec("ROLLBACK");
        EXPECT_EQ(stored_rows("Number"), (std::vector<Row>{{"10"}})) << "row: " << c.row;
        // Once the other program lets go, the same store appends.
        store.append_record(record(11));
        EXPECT_EQ(stored_rows("Number"), (std::vector<Row>{{"10"}, {"11"}})) << "row: " << c.row;
    }
}

TEST_F(StoreTest, CloseLeavesTheFileAloneHoldingEveryRecordInTheModeItHad)
{
    // Only these two are kept in the file; the other rollback modes read back as delete.
    for (const std::string mode : {"delete", "wal"}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove(database());
        make_database(std::string(standard_schema) + "PRAGMA journal_mode=" + mode + ";");
        {
            ProductStore store(database());
            store.append_record(record(store.next_number()));
            // Between the records of a run the log takes them, as fast as it does.
            EXPECT_EQ(TestDatabase(database()).value("PRAGMA journal_mode"), "wal");
            store.append_record(record(2));
            store.close();

            EXPECT_FALSE(std::filesystem::exists(folder / "zevaro.mdb-wal"));
            EXPECT_FALSE(std::filesystem::exists(folder / "zevaro.mdb-shm"));
            const std::filesystem::path copy = folder / "copy.mdb";
            std::filesystem::copy_file(database(), copy,
                                       std::filesystem::copy_options::overwrite_existing);
            EXPECT_EQ(TestDatabase(copy).rows("SELECT Number FROM zevaro_com_base"),
                      (std::vector<Row>{{"1"}, {"2"}}));
            EXPECT_EQ(TestDatabase(database()).value("PRAGMA journal_mode"), mode);

            // The next run switches again; letting the store go closes it the same way.
            store.append_record(record(3));
        }
        EXPECT_FALSE(std::filesystem::exists(folder / "zevaro.mdb-wal"));
        EXPECT_EQ(TestDatabase(database()).value("PRAGMA journal_mode"), mode);
        EXPECT_EQ(stored_rows("Number"), (std::vector<Row>{{"1"}, {"2"}, {"3"}}));
    }
}

TEST_F(StoreTest, CloseCopiesTheLogIntoTheFileAlsoWhileAnotherProgramKeepsItOpen)
{
    // With another connection open, SQLite's own close leaves the log as it is.
    for (const std::string mode : {"delete", "wal"}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove(database());
        make_database(std::string(standard_schema) + "PRAGMA journal_mode=" + mode + ";");
        TestDatabase reader(database());
        EXPECT_EQ(reader.value("SELECT count(*) FROM zevaro_com_base"), "0");
        ProductStore store(database());
        store.append_record(record(store.next_number()));
        store.append_record(record(2));
        store.close();

        // The file without its log holds the records.
        const std::filesystem::path copy = folder / "copy.mdb";
        std::filesystem::copy_file(database(), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(TestDatabase(copy).rows("SELECT Number FROM zevaro_com_base"),
                  (std::vector<Row>{{"1"}, {"2"}}));
    }
}

TEST_F(StoreTest, AnotherProgramsWriteIsWaitedForAfterTheSwitchToTheLog)
{
    for (const std::string mode : {"delete", "wal"}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove(database());
        make_database(std::string(standard_schema) + "PRAGMA journal_mode=" + mode + ";");
        ProductStore store(database(), 60s);
        EXPECT_EQ(store.next_number(), 1);
        TestDatabase other(database());
        other.exec("BEGIN IMMEDIATE; INSERT INTO zevaro_com_base (Number) VALUES (50);");
        std::thread release([&other] {
            std::this_thread::sleep_for(300ms);
            other.exec("COMMIT");
        });
        // Waits for the other program's write.
        const std::string failure = failure_of([&] { store.append_record(record(51)); });
        release.join();
        EXPECT_EQ(failure, "");
        EXPECT_EQ(stored_rows("Number"), (std::vector<Row>{{"50"}, {"51"}}));
    }
}

TEST_F(StoreTest, AStoredRecordSurvivesTheProcessBeingKilled)
{
    make_database(standard_schema);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        try {
            ProductStore store(database());
            store.append_record(record(store.next_number(), "Kept"));
            ::kill(::getpid(), SIGKILL); // no close, no destructor, no exit handlers
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(stored_rows("Number, Name"), (std::vector<Row>{{"1", "Kept"}}));
}
