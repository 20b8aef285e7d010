// The rules that hold for the product table on every engine, written once against RecordStore:
// each engine's test binary runs them on its own store (record_store_cases.h). What only one
// engine has (locks, busy files, connections, its own SQL) is tested in that engine's folder.
#include "store/record_store_cases.h"
#include "support/product_records.h"

#include "store/harvest_journal.h"
#include "store/record_number.h"
#include "support/failure_message.h"
#include "text/cp1251.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// Spells each byte as two uppercase hex digits and a space, so a failed comparison shows which
// byte differs instead of unprintable text; for example the bytes 0xD0 0x0A become "D0 0A ".
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Reading the bytes as unsigned char keeps bytes from 0x80 up in the range 0 to 255, so `byte
    // >> 4` picks one of the sixteen digits; 0xD0 gives 13 and 0, that is "D0".
    for (const unsigned char byte : bytes)
        text += std::string{digits[byte >> 4], digits[byte & 15], ' '};
    return text;
}

// Six columns, the Number first, counted as the engine counts a table's columns: where the
// order of appending is kept in a column, that column is the sixth.
std::string six_columns(const StoreContext& context)
{
    // Number and four texts make five columns; "e TEXT" is added only where the engine keeps no
    // order column. Either way the table has six columns by position, one short of the seven
    // values an append writes.
    return std::string("Number INTEGER, a TEXT, b TEXT, c TEXT, d TEXT")
           + (context.order_is_a_column() ? "" : ", e TEXT");
}

// The engine's record store, used as a run uses it: each record stored with its journal entry,
// in a run of the journal begun for them.
class RunOnStore {
public:
    // Only asks the context for a store; the store connects or opens on its first operation.
    explicit RunOnStore(StoreContext& context) : store_(context.open_store()) {}

    std::int32_t next_number() { return store_->next_number(); }

    // Stores `record` under its number or, where the store numbers at commit, under the one the
    // store gives it. The number it was stored under.
    std::int32_t append(ProductRecord record)
    {
        // The entry is made before storing, so the run is begun before the first record is
        // written. The callback captures by reference: any number the store passes it replaces the
        // number in both the record and its entry, and that number is returned; otherwise the
        // record's own number is returned.
        JournalRow entry = entry_of(record);
        store_->store_record(record, entry, [&](std::int32_t number) {
            record.number = number;
            entry.number = number;
        });
        return record.number;
    }

    // Stores `records` together, as a run stores a group of them; the numbers they were stored
    // under.
    std::vector<std::int32_t> append_group(std::vector<ProductRecord> records)
    {
        // All entries are built before any address is taken, so the pointers into `records` and
        // `entries` stay valid while the group is stored.
        std::vector<JournalRow> entries;
        for (const ProductRecord& r : records)
            entries.push_back(entry_of(r));
        std::vector<RecordStore::NewRecord> group;
        for (std::size_t i = 0; i < records.size(); ++i)
            group.push_back({&records[i], &entries[i]});
        // The store passes only the group's first number; the rest are counted on from it with
        // wrapping, so a first number of 2147483646 gives 2147483646, 2147483647 and then
        // -2147483648.
        store_->store_records(group, [&](std::int32_t first) {
            for (std::size_t i = 0; i < records.size(); ++i) {
                records[i].number = entries[i].number = first;
                first = wrapping_increment(first);
            }
        });
        // Read after the store has returned, so the numbers include any that the callback set.
        std::vector<std::int32_t> numbers;
        for (const ProductRecord& r : records)
            numbers.push_back(r.number);
        return numbers;
    }

    void close() { store_->close(); }
    // The name record `number`'s row holds now; none where no row has the number.
    std::optional<ByteString> stored_name(std::int32_t number)
    {
        // Looks up the row for `number` at the moment of the call and keeps only its name.
        const std::optional<ProductRecord> stored = store_->stored_record(number);
        return stored ? std::optional<ByteString>(stored->name) : std::nullopt;
    }

private:
    JournalRow entry_of(const ProductRecord& record)
    {
        // A run is begun only once, on the first entry; 0 means none has been begun yet, and every
        // later record of this object is journalled under the same run.
        if (run_ == 0)
            run_ = store_->journal().begin_run("http://www.zevaro.com/chairs.html", nullptr,
                                               RunMode::harvest);
        JournalRow entry;
        entry.run = run_;
        entry.number = record.number;
        // The row identity is made from the record's name and summary, with an empty first part.
        entry.row = RowIdentity::of({}, record.name, record.summary);
        return entry;
    }

    std::unique_ptr<RecordStore> store_;
    // 0 until entry_of begins the run.
    std::int64_t run_ = 0;
};

} // namespace

// The next number is one past the Number of the row appended last, not the largest one. A missing
// Number, 0 or -1 gives 1. With rows 7, 8 and 9 and 9 deleted, the last row is 8, so the next
// number is 9. 2147483647 wraps to the lowest 32-bit value.
TEST_P(RecordStoreCases, NextNumberFollowsTheRowAppendedLast)
{
    struct Case {
        const char* row;
        const char* rows;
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
        {"the largest 32-bit number wraps",
         "INSERT INTO zevaro_com_base (Number) VALUES (2147483647);", -2147483647 - 1},
        {"a last row appended after a deleted later one",
         "INSERT INTO zevaro_com_base (Number) VALUES (7), (8), (9);"
         "DELETE FROM zevaro_com_base WHERE Number = 9;",
         9},
    };
    // The table is made again for each case, so no case sees another case's rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        context->make_standard_table();
        context->exec(c.rows);
        RunOnStore store(*context);
        EXPECT_EQ(store.next_number(), c.expected);
        // The run's first record is stored under it.
        EXPECT_EQ(store.append(record(c.expected)), c.expected);
        // The row just stored is the one appended last.
        EXPECT_EQ(context->rows("Number").back(), Row{std::to_string(c.expected)});
    }
}

// Number is found by its name in any letter case and at any position. Its value is read as an
// integer: "12abc" reads as 12, "abc" as 0, 57.9 as 57, and 4294967353 as 57, which is 2^32 + 57
// cut to its lower 32 bits. Each result is one past that value, and 0 gives 1.
TEST_P(RecordStoreCases, NumberIsFoundByNameAndReadAsAnInteger)
{
    struct Case {
        const char* row;
        std::string columns;
        const char* rows;
        std::int32_t expected;
    };
    const std::string texts = "a TEXT, b TEXT, c TEXT, d TEXT, e TEXT, f TEXT";
    const std::vector<Case> cases = {
        {"letter case ignored", "\"nUMBER\" INTEGER, " + texts,
         "INSERT INTO zevaro_com_base (\"nUMBER\") VALUES (10);", 11},
        {"not the first column",
         "Id INTEGER, Number INTEGER, b TEXT, c TEXT, d TEXT, e TEXT, f TEXT",
         "INSERT INTO zevaro_com_base (Id, Number) VALUES (900, 20);", 21},
        {"a Number stored as text", "Number TEXT, " + texts,
         "INSERT INTO zevaro_com_base (Number) VALUES ('41');", 42},
        {"a text that begins with digits", "Number TEXT, " + texts,
         "INSERT INTO zevaro_com_base (Number) VALUES ('12abc');", 13},
        {"a text without digits", "Number TEXT, " + texts,
         "INSERT INTO zevaro_com_base (Number) VALUES ('abc');", 1},
        {"a real number", "Number NUMERIC, " + texts,
         "INSERT INTO zevaro_com_base (Number) VALUES (57.9);", 58},
        {"a 64-bit value by its lower 32 bits", "Number BIGINT, " + texts,
         "INSERT INTO zevaro_com_base (Number) VALUES (4294967353);", 58},
        {"a six-column table can still be read", six_columns(*context),
         "INSERT INTO zevaro_com_base (Number) VALUES (50);", 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        context->make_table(c.columns);
        context->exec(c.rows);
        // A new store for each case, so nothing one case read can carry over to the next.
        EXPECT_EQ(RunOnStore(*context).next_number(), c.expected);
    }
}

// The same message comes both from reading the next number and from an append that has not read it
// first.
TEST_P(RecordStoreCases, AMissingTableFailsAtNextNumberAndAtAnAppend)
{
    context->make_database_without_table();
    RunOnStore store(*context);
    EXPECT_EQ(failure_of([&] { store.next_number(); }), context->missing_table_message());
    EXPECT_EQ(failure_of([&] { store.append(record(1)); }), context->missing_table_message());
}

// Only the name Number counts; a column named Nr at the same position does not.
TEST_P(RecordStoreCases, ATableWithoutNumberFailsAtNextNumber)
{
    context->make_table("Nr INTEGER, a TEXT, b TEXT, c TEXT, d TEXT, e TEXT, f TEXT");
    RunOnStore store(*context);
    EXPECT_EQ(failure_of([&] { store.next_number(); }), "Query1: Field 'Number' not found");
}

// Values go to the first seven columns by position, whatever those columns are named. The quotes,
// SQL words and parameter-like markers in both the names and the values must come back as plain
// text, and the Category bytes come back as UTF-8.
TEST_P(RecordStoreCases, AppendStoresTheSevenValuesByPosition)
{
    // Columns named anything at all, quotes and keywords included.
    context->make_table(R"("number" INTEGER, "select" TEXT, "a""b" TEXT, "x;y" TEXT,
                           "from" TEXT, "drop table" TEXT, "$1" TEXT)");
    RunOnStore store(*context);
    // Holds only because the column "number" is found by name with letter case ignored.
    ASSERT_EQ(store.next_number(), 1);
    ProductRecord r;
    r.number = 1;
    r.category = "\xD1\xF2\xF3\xEB\xFC\xFF"; // "Стулья"
    r.maker = "O'Brien \"&\" Sons";
    r.name = "Robert'); DROP TABLE zevaro_com_base;--";
    r.image_file = "images/00000001.jpg";
    r.summary = "SELECT * FROM zevaro_com_base WHERE 1=1; -- ?1 :name @x $y $1 ?";
    r.page_text = "line 1\r\n\xC3\xE4\xE5 line 2\r\n"; // "Где"
    store.append(r);

    EXPECT_EQ(context->rows(R"("number", "select", "a""b", "x;y", "from", "drop table", "$1")"),
              (std::vector<Row>{{"1", "\xD0\xA1\xD1\x82\xD1\x83\xD0\xBB\xD1\x8C\xD1\x8F", r.maker,
                                 r.name, r.image_file, r.summary,
                                 "line 1\r\n\xD0\x93\xD0\xB4\xD0\xB5 line 2\r\n"}}));
}

// Nothing is written past the seventh column: Eighth keeps its default and Ninth stays without a
// value, shown as {}.
TEST_P(RecordStoreCases, ColumnsAfterTheSeventhKeepTheirDefaults)
{
    context->make_table("Number INTEGER, a TEXT, b TEXT, c TEXT, d TEXT, e TEXT, f TEXT, "
                        "Eighth TEXT DEFAULT 'untouched', Ninth INTEGER");
    RunOnStore store(*context);
    store.append(record(store.next_number()));
    EXPECT_EQ(context->rows("Number, Eighth, Ninth"), (std::vector<Row>{{"1", "untouched", {}}}));
}

// Reading the next number works on six columns, but the append fails on the missing seventh column
// and leaves no partial row.
TEST_P(RecordStoreCases, SixColumnsFailWithTheIndexAndStoreNothing)
{
    context->make_table(six_columns(*context));
    RunOnStore store(*context);
    EXPECT_EQ(store.next_number(), 1);
    EXPECT_EQ(failure_of([&] { store.append(record(1)); }), "List index out of bounds (6)");
    EXPECT_TRUE(context->rows("Number").empty());
}

// Sizes count characters after the conversion to UTF-8. CHAR(5) keeps 5 of 8 letters, VARCHAR(3)
// keeps 3 of the 6 one-byte characters as 6 UTF-8 bytes, and VARCHAR(10) keeps 10 of 300
// characters as 20 bytes.
TEST_P(RecordStoreCases, TextsLongerThanTheirColumnAreCut)
{
    context->make_table("Number INTEGER, Category CHAR(5), Maker VARCHAR(3), Name VARCHAR(10), "
                        "ImageFile CHARACTER VARYING(4), Summary VARCHAR, PageText TEXT");
    RunOnStore store(*context);
    ProductRecord r;
    r.number = store.next_number();
    r.category = "abcdefgh";
    r.maker = "\xC3\xE4\xE5\xC3\xE4\xE5";  // "ГдеГде"
    r.name = std::string(300, '\xDF');     // 300 times "Я": cut by characters, not UTF-8 bytes
    r.image_file = "abcd";                 // exactly the size: stays whole
    r.summary = std::string(1000, 's');    // VARCHAR without a size takes it all
    r.page_text = std::string(70000, 'p'); // and TEXT
    store.append(r);

    std::string ten_ya;
    for (int i = 0; i < 10; ++i)
        ten_ya += "\xD0\xAF"; // "Я"
    EXPECT_EQ(context->rows(all_columns),
              (std::vector<Row>{{"1", "abcde", "\xD0\x93\xD0\xB4\xD0\xB5", ten_ya, "abcd",
                                 std::string(1000, 's'), std::string(70000, 'p')}}));
}

// 254 and 255 characters stay whole, and 256 and 1000 are cut to 255. Each next number follows the
// one the append returned, wrapped, so the numbers follow on even where the store renumbers.
TEST_P(RecordStoreCases, ATextColumnTakesExactlyItsSize)
{
    context->make_standard_table(); // Name is VARCHAR(255)
    RunOnStore store(*context);
    std::int32_t number = store.next_number();
    for (const std::size_t length : {254, 255, 256, 1000})
        number = wrapping_increment(store.append(record(number, std::string(length, 'n'))));
    EXPECT_EQ(context->rows("length(Name)"),
              (std::vector<Row>{{"254"}, {"255"}, {"255"}, {"255"}}));
}

// Empty texts are stored as empty strings, but an empty PageText is stored as no value; the two
// CASE columns tell these apart, since an empty string and no value could otherwise look alike.
TEST_P(RecordStoreCases, EmptyTextsStayEmptyAndAnEmptyPageIsNoValue)
{
    context->make_standard_table();
    RunOnStore store(*context);
    ProductRecord r;
    r.number = store.next_number();
    r.name = "Chair";
    store.append(r);
    EXPECT_EQ(context->rows(std::string(all_columns)
                            + ", CASE WHEN Maker IS NULL THEN 'no value' ELSE 'a value' END"
                              ", CASE WHEN PageText IS NULL THEN 'no value' ELSE 'a value' END"),
              (std::vector<Row>{{"1", "", "", "Chair", "", "", {}, "a value", "no value"}}));
}

// Bytes 1 to 255 are written to all six text columns. Each column must convert back to the same
// bytes and must equal the one expected UTF-8 conversion, so every engine holds the same text.
TEST_P(RecordStoreCases, EveryByteComesBackUnchanged)
{
    context->make_standard_table();
    RunOnStore store(*context);
    ByteString all_bytes;
    for (int byte = 1; byte <= 0xFF; ++byte)
        all_bytes += static_cast<char>(byte);
    ProductRecord r;
    r.number = store.next_number();
    r.category = r.maker = r.name = r.image_file = r.summary = r.page_text = all_bytes;
    store.append(r);

    const std::vector<Row> rows =
        context->rows("Category, Maker, Name, ImageFile, Summary, PageText");
    ASSERT_EQ(rows.size(), 1u);
    for (std::size_t column = 0; column < rows[0].size(); ++column) {
        // Number is column 1 and the read starts at Category, hence the offset of 2.
        SCOPED_TRACE("column " + std::to_string(column + 2));
        ASSERT_TRUE(rows[0][column].has_value());
        EXPECT_EQ(hex(utf8_to_cp1251(*rows[0][column])), hex(all_bytes));
        // The same UTF-8 on every engine.
        EXPECT_EQ(hex(*rows[0][column]), hex(cp1251_to_utf8(all_bytes)));
    }
    // Other programs read the texts as UTF-8: "Я", and the unassigned byte as U+0098; the
    // database itself counts one character per byte, so that 255 of them fill VARCHAR(255).
    EXPECT_NE(rows[0][0]->find("\xD0\xAF"), std::string::npos);
    EXPECT_NE(rows[0][0]->find("\xC2\x98"), std::string::npos);
    // The database itself must find both characters and count 255 characters in Name, even though
    // their UTF-8 takes more than 255 bytes.
    EXPECT_EQ(context->rows("CASE WHEN Category LIKE '%\xD0\xAF%' AND Category LIKE '%\xC2\x98%' "
                            "THEN 'both' ELSE 'not both' END, length(Name)"),
              (std::vector<Row>{{"both", "255"}}));
}

// For each rule the engine supplies, the append fails with the engine's own message and adds no
// row, and the accepted record then adds exactly one row.
TEST_P(RecordStoreCases, ARefusedRowFailsWithTheEnginesMessageAndStoresNothing)
{
    for (const RefusedRow& c : context->refused_rows()) {
        SCOPED_TRACE(c.row);
        context->make_table_with(c.table);
        // Counted per case, since the statements that make the table may also insert rows.
        const std::size_t before = context->rows("Number").size();
        RunOnStore store(*context);
        store.next_number();
        EXPECT_EQ(failure_of([&] { store.append(c.record); }), c.message);
        EXPECT_EQ(context->rows("Number").size(), before);
        // The store goes on working after the refusal.
        EXPECT_EQ(failure_of([&] { store.append(c.accepted); }), "");
        EXPECT_EQ(context->rows("Number").size(), before + 1);
    }
}

// A run reads the next number once, then counts on by one with wrapping across single appends and
// a group. Only the start of a run turns 0 into 1; inside a run, 0 is stored as it is.
TEST_P(RecordStoreCases, OneWriterGetsTheNumbersOfARun)
{
    struct Case {
        const char* row;
        const char* rows;
        // next_number, two records alone, then a group of two
        std::vector<std::int32_t> expected;
    };
    const std::vector<Case> cases = {
        {"an empty table", "", {1, 1, 2, 3, 4}},
        {"after 57", "INSERT INTO zevaro_com_base (Number) VALUES (57);", {58, 58, 59, 60, 61}},
        {"across the top of the 32-bit range",
         "INSERT INTO zevaro_com_base (Number) VALUES (2147483646);",
         {2147483647, 2147483647, -2147483647 - 1, -2147483647, -2147483646}},
        {"across the top of the 32-bit range within a group",
         "INSERT INTO zevaro_com_base (Number) VALUES (2147483644);",
         {2147483645, 2147483645, 2147483646, 2147483647, -2147483647 - 1}},
        // A run counts on through 0; only a run's start skips it.
        {"through 0 within a run",
         "INSERT INTO zevaro_com_base (Number) VALUES (-3);",
         {-2, -2, -1, 0, 1}},
        {"through 0 within a group",
         "INSERT INTO zevaro_com_base (Number) VALUES (-4);",
         {-3, -3, -2, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        context->make_standard_table();
        context->exec(c.rows);
        RunOnStore store(*context);
        // The run counts its numbers on from next_number, as the row store does.
        std::int32_t next = store.next_number();
        std::vector<std::int32_t> numbers = {next};
        for (int i = 0; i < 2; ++i) {
            numbers.push_back(store.append(record(next)));
            next = wrapping_increment(numbers.back());
        }
        for (const std::int32_t number :
             store.append_group({record(next), record(wrapping_increment(next))}))
            numbers.push_back(number);
        EXPECT_EQ(numbers, c.expected);
        std::vector<Row> stored;
        // expected[0] is the value of next_number, not a stored row, so it is left out.
        for (std::size_t i = 1; i < c.expected.size(); ++i)
            stored.push_back({std::to_string(c.expected[i])});
        const std::vector<Row> rows = context->rows("Number");
        ASSERT_GE(rows.size(), stored.size());
        // Only the last rows are compared, since a case may start with a row already in the table.
        EXPECT_EQ(std::vector<Row>(rows.end() - std::ptrdiff_t(stored.size()), rows.end()), stored);
    }
    // The next run starts after the last row, 1 instead of 0.
    EXPECT_EQ(RunOnStore(*context).next_number(), 1);
}

// The next number is read from the table on each call, so rows inserted by other programs and a
// dropped table show at once.
TEST_P(RecordStoreCases, NextNumberSeesRowsOtherProgramsAppended)
{
    context->make_standard_table();
    RunOnStore store(*context);
    EXPECT_EQ(store.next_number(), 1);
    context->exec("INSERT INTO zevaro_com_base (Number) VALUES (99);");
    EXPECT_EQ(store.next_number(), 100);
    // A table changed under an open store is read again by the next run.
    context->exec("DROP TABLE zevaro_com_base;");
    EXPECT_EQ(failure_of([&] { store.next_number(); }), context->missing_table_message());
}

// After close, the same store opens again by itself: next_number after close still reads 3, and
// the append after close still writes its row.
TEST_P(RecordStoreCases, RecordsContinueAfterCloseAndReopen)
{
    context->make_standard_table();
    {
        RunOnStore store(*context);
        const std::int32_t first = store.next_number();
        store.append(record(first));
        store.append(record(first + 1));
        store.close();
        EXPECT_EQ(store.next_number(), 3);
    }
    RunOnStore store(*context);
    EXPECT_EQ(store.next_number(), 3);
    store.append(record(3));
    store.close();
    store.append(record(4)); // opens again by itself
    EXPECT_EQ(context->rows("Number"), (std::vector<Row>{{"1"}, {"2"}, {"3"}, {"4"}}));
}

// The name comes from the row appended last that has the number, read when asked. After a second
// row with the first number is inserted, that row's name is returned; once it is deleted, the
// original row is the last one again.
TEST_P(RecordStoreCases, AStoredRecordIsTheRowAppendedLastWithItsNumberAsTheTableHoldsItNow)
{
    context->make_standard_table();
    RunOnStore store(*context);
    // Each record takes next_number after the previous append, so it follows the row just stored.
    const std::int32_t first = store.append(record(store.next_number(), "First"));
    const std::int32_t second = store.append(record(store.next_number(), "Second"));
    const std::int32_t third = store.append(record(store.next_number(), "Third"));
    context->exec("INSERT INTO zevaro_com_base (Number, Name) VALUES (" + std::to_string(first)
                  + ", 'First again');");
    EXPECT_EQ(store.stored_name(first), ByteString("First again"));
    EXPECT_EQ(store.stored_name(second), ByteString("Second"));
    // No row has the number one past the last, so nothing is found.
    EXPECT_EQ(store.stored_name(third + 1), std::nullopt);

    // What another program changes after the records were looked up is read as it is now.
    context->exec("UPDATE zevaro_com_base SET Name = 'Edited' WHERE Number = "
                  + std::to_string(second) + ";");
    context->exec("DELETE FROM zevaro_com_base WHERE Name = 'First again';");
    EXPECT_EQ(store.stored_name(second), ByteString("Edited"));
    EXPECT_EQ(store.stored_name(first), ByteString("First"));
    EXPECT_EQ(store.stored_name(third), ByteString("Third"));
    context->exec("DELETE FROM zevaro_com_base WHERE Number = " + std::to_string(third) + ";");
    EXPECT_EQ(store.stored_name(third), std::nullopt);
}
