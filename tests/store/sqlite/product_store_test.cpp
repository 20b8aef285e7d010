#include "store/sqlite/product_store.h"
#include "support/failure_message.h"
#include "support/temp_folder.h"
#include "support/test_database.h"
#include "text/cp1251.h"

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

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char byte : bytes)
        text += std::string{digits[byte >> 4], digits[byte & 15], ' '};
    return text;
}

} // namespace

TEST_F(StoreTest, NextNumberFollowsTheRowAppendedLast)
{
    struct Case {
        const char* row;
        const char* schema_and_rows;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"an empty table", "", 1},
        {"a last Number of 57", "INSERT INTO zevaro_com_base (Number) VALUES (3), (57);", 58},
        {"a last row without Number, earlier ones larger",
         "INSERT INTO zevaro_com_base (Number) VALUES (500), (NULL);", 1},
        {"a last Number of -1", "INSERT INTO zevaro_com_base (Number) VALUES (4), (-1);", 1},
        {"the last row, not the largest number",
         "INSERT INTO zevaro_com_base (Number) VALUES (100), (57);", 58},
        {"a last Number of 0", "INSERT INTO zevaro_com_base (Number) VALUES (0);", 1},
        {"a Number stored as text", "INSERT INTO zevaro_com_base (Number) VALUES ('41');", 42},
        {"a text that begins with digits", "INSERT INTO zevaro_com_base (Number) VALUES ('12abc');",
         13},
        {"a text without digits", "INSERT INTO zevaro_com_base (Number) VALUES ('abc');", 1},
        {"a real number", "INSERT INTO zevaro_com_base (Number) VALUES (57.9);", 58},
        {"the largest 32-bit number wraps",
         "INSERT INTO zevaro_com_base (Number) VALUES (2147483647);", -2147483647 - 1},
        {"a last row appended after a deleted later one",
         "INSERT INTO zevaro_com_base (Number) VALUES (7), (8), (9);"
         "DELETE FROM zevaro_com_base WHERE Number = 9;",
         9},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(database());
        make_database(std::string(standard_schema) + c.schema_and_rows);
        ProductStore store(database());
        EXPECT_EQ(store.next_number(), c.expected) << "row: " << c.row;
    }
}

TEST_F(StoreTest, NumberIsFoundByNameWhereverItStands)
{
    struct Case {
        const char* row;
        const char* schema_and_rows;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"letter case ignored",
         "CREATE TABLE zevaro_com_base (nUMBER INTEGER, a, b, c, d, e, f);"
         "INSERT INTO zevaro_com_base (nUMBER) VALUES (10);",
         11},
        {"not the first column",
         "CREATE TABLE zevaro_com_base (Id INTEGER, Number INTEGER, b, c, d, e, f);"
         "INSERT INTO zevaro_com_base VALUES (900, 20, 0, 0, 0, 0, 0);",
         21},
        {"a column named rowid does not hide the order of appending",
         "CREATE TABLE zevaro_com_base (Number INTEGER, RowId INTEGER, b, c, d, e, f);"
         "INSERT INTO zevaro_com_base (Number, RowId) VALUES (30, 2), (31, 1);",
         32},
        {"a Number that is the rowid",
         "CREATE TABLE zevaro_com_base (Number INTEGER PRIMARY KEY, a, b, c, d, e, f);"
         "INSERT INTO zevaro_com_base (Number) VALUES (40);",
         41},
        {"a six-column table can still be read",
         "CREATE TABLE zevaro_com_base (Number INTEGER, a, b, c, d, e);"
         "INSERT INTO zevaro_com_base (Number) VALUES (50);",
         51},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(database());
        make_database(c.schema_and_rows);
        ProductStore store(database());
        EXPECT_EQ(store.next_number(), c.expected) << "row: " << c.row;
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
        {"a table without Number",
         [&] { make_database("CREATE TABLE zevaro_com_base (Nr INTEGER, a, b, c, d, e, f);"); },
         "Query1: Field 'Number' not found"},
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

TEST_F(StoreTest, AppendStoresTheSevenValuesByPosition)
{
    // Columns named anything at all, quotes and keywords included.
    make_database(R"(CREATE TABLE zevaro_com_base ("number" INTEGER, "select" TEXT, "a""b" TEXT,
                     "x;y" TEXT, [from] TEXT, `drop table` TEXT, "" TEXT);)");
    ProductStore store(database());
    ASSERT_EQ(store.next_number(), 1);
    ProductRecord r;
    r.number = 1;
    r.category = "\xD1\xF2\xF3\xEB\xFC\xFF"; // "Стулья"
    r.maker = "O'Brien \"&\" Sons";
    r.name = "Robert'); DROP TABLE zevaro_com_base;--";
    r.image_file = "images/00000001.jpg";
    r.summary = "SELECT * FROM zevaro_com_base WHERE 1=1; -- ?1 :name @x $y";
    r.page_text = "line 1\r\n\xC3\xE4\xE5 line 2\r\n"; // "Где"
    store.append_record(r);

    const std::vector<Row> rows = stored_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0],
              (Row{"1", "\xD0\xA1\xD1\x82\xD1\x83\xD0\xBB\xD1\x8C\xD1\x8F", r.maker, r.name,
                   r.image_file, r.summary, "line 1\r\n\xD0\x93\xD0\xB4\xD0\xB5 line 2\r\n"}));
    EXPECT_EQ(TestDatabase(database()).value("SELECT typeof(\"number\") FROM zevaro_com_base"),
              "integer");
}

TEST_F(StoreTest, ColumnsAfterTheSeventhKeepTheirDefaults)
{
    make_database(std::string("CREATE TABLE zevaro_com_base (Number INTEGER, a, b, c, d, e, f, ")
                  + "Eighth TEXT DEFAULT 'untouched', Ninth INTEGER);");
    ProductStore store(database());
    store.append_record(record(5));
    EXPECT_EQ(stored_rows("Number, Eighth, Ninth"), (std::vector<Row>{{"5", "untouched", {}}}));
}

TEST_F(StoreTest, SixColumnsFailWithTheIndexAndStoreNothing)
{
    make_database("CREATE TABLE zevaro_com_base (Number INTEGER, a, b, c, d, e);");
    ProductStore store(database());
    EXPECT_EQ(store.next_number(), 1);
    EXPECT_EQ(failure_of([&] { store.append_record(record(1)); }), "List index out of bounds (6)");
    EXPECT_TRUE(stored_rows().empty());
}

TEST_F(StoreTest, TextsLongerThanTheirColumnAreCut)
{
    make_database("CREATE TABLE zevaro_com_base (Number INTEGER, Category CHAR(5), "
                  "Maker TEXT(3), Name VARCHAR(10), ImageFile NVARCHAR ( 4 ), "
                  "Summary CHARACTER VARYING(6), PageText TEXT);");
    ProductStore store(database());
    ProductRecord r;
    r.number = 1;
    r.category = "abcdefgh";
    r.maker = "\xC3\xE4\xE5\xC3\xE4\xE5"; // "ГдеГде"
    r.name = std::string(300, '\xDF');    // 300 times "Я": cut by characters, not UTF-8 bytes
    r.image_file = "abcd";                // exactly the size: stays whole
    r.summary = "abc";
    r.page_text = std::string(70000, 'p'); // TEXT without a size takes it all
    store.append_record(r);

    const std::vector<Row> rows = stored_rows();
    ASSERT_EQ(rows.size(), 1u);
    std::string ten_ya;
    for (int i = 0; i < 10; ++i)
        ten_ya += "\xD0\xAF"; // "Я"
    EXPECT_EQ(rows[0], (Row{"1", "abcde", "\xD0\x93\xD0\xB4\xD0\xB5", ten_ya, "abcd", "abc",
                            std::string(70000, 'p')}));
}

TEST_F(StoreTest, ATextColumnTakesExactlyItsSize)
{
    make_database(standard_schema); // Name is VARCHAR(255)
    ProductStore store(database());
    const std::vector<std::size_t> lengths = {254, 255, 256, 1000};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        ProductRecord r = record(static_cast<std::int32_t>(i) + 1, std::string(lengths[i], 'n'));
        store.append_record(r);
    }
    EXPECT_EQ(stored_rows("length(Name)"), (std::vector<Row>{{"254"}, {"255"}, {"255"}, {"255"}}));
}

TEST_F(StoreTest, EmptyTextsStayEmptyAndAnEmptyPageIsNoValue)
{
    make_database(standard_schema);
    ProductStore store(database());
    ProductRecord r;
    r.number = 3;
    r.name = "Chair";
    store.append_record(r);
    EXPECT_EQ(stored_rows("Number, Category, Maker, Name, ImageFile, Summary, PageText, "
                          "typeof(Maker), typeof(PageText)"),
              (std::vector<Row>{{"3", "", "", "Chair", "", "", {}, "text", "null"}}));
}

TEST_F(StoreTest, EveryByteComesBackUnchanged)
{
    make_database(standard_schema);
    ProductStore store(database());
    ByteString all_bytes;
    for (int byte = 1; byte <= 0xFF; ++byte)
        all_bytes += static_cast<char>(byte);
    ProductRecord r;
    r.number = 1;
    r.category = r.maker = r.name = r.image_file = r.summary = r.page_text = all_bytes;
    store.append_record(r);

    const std::vector<Row> rows =
        stored_rows("Category, Maker, Name, ImageFile, Summary, PageText");
    ASSERT_EQ(rows.size(), 1u);
    for (std::size_t column = 0; column < rows[0].size(); ++column) {
        ASSERT_TRUE(rows[0][column].has_value()) << "column " << column + 2;
        EXPECT_EQ(hex(utf8_to_cp1251(*rows[0][column])), hex(all_bytes)) << "column " << column + 2;
    }
    // Other programs read the file as UTF-8: "Я" and the unassigned byte as U+0098.
    EXPECT_NE(rows[0][0]->find("\xD0\xAF"), std::string::npos);
    EXPECT_NE(rows[0][0]->find("\xC2\x98"), std::string::npos);
}

TEST_F(StoreTest, ARefusedRowFailsWithSqlitesMessageAndStoresNothing)
{
    struct Case {
        const char* row;
        const char* schema;
        ProductRecord record;
        const char* message;
        ProductRecord accepted; // a record the same table takes
    };
    ProductRecord empty_page = record(1);
    empty_page.page_text.clear();
    ProductRecord numeric_category = record(7);
    numeric_category.category = "12";
    const std::vector<Case> cases = {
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
    for (const Case& c : cases) {
        std::filesystem::remove(database());
        make_database(c.schema);
        const std::size_t before = stored_rows().size();
        ProductStore store(database());
        store.next_number();
        EXPECT_EQ(failure_of([&] { store.append_record(c.record); }), c.message)
            << "row: " << c.row;
        EXPECT_EQ(stored_rows().size(), before) << "row: " << c.row;
        // The store goes on working after the refusal.
        store.append_record(c.accepted);
        EXPECT_EQ(stored_rows().size(), before + 1) << "row: " << c.row;
    }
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

TEST_F(StoreTest, RecordsContinueAfterCloseAndReopen)
{
    make_database(standard_schema);
    {
        ProductStore store(database());
        const std::int32_t first = store.next_number();
        store.append_record(record(first));
        store.append_record(record(first + 1));
        store.close();
        EXPECT_EQ(store.next_number(), 3);
    }
    ProductStore store(database());
    EXPECT_EQ(store.next_number(), 3);
    store.append_record(record(3));
    store.close();
    store.append_record(record(4)); // opens again by itself
    EXPECT_EQ(stored_rows("Number"), (std::vector<Row>{{"1"}, {"2"}, {"3"}, {"4"}}));
}

TEST_F(StoreTest, NextNumberSeesRowsOtherProgramsAppended)
{
    make_database(standard_schema);
    ProductStore store(database());
    EXPECT_EQ(store.next_number(), 1);
    TestDatabase(database()).exec("INSERT INTO zevaro_com_base (Number) VALUES (99);");
    EXPECT_EQ(store.next_number(), 100);
    // A table changed under an open store is read again by the next run.
    TestDatabase(database()).exec("DROP TABLE zevaro_com_base;");
    EXPECT_EQ(failure_of([&] { store.next_number(); }), "no such table: zevaro_com_base");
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
