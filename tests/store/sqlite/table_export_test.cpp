/*
 * These tests cover export_table, which reads the product table of a SQLite database and passes
 * the output in pieces to a callback. The output is CSV or JSON Lines, in UTF-8 with or without a
 * byte order mark or in Windows-1251, for every row or only for the rows the journal ties to the
 * last run or the last batch. Records are written through ProductStore with Windows-1251 texts.
 * The UTF-8 export is compared with the table's own text and the Windows-1251 export with the
 * record's original bytes. Output is read back with read_csv or compared byte for byte. Other
 * tests check that exporting leaves the folder and the database unchanged and never blocks a store
 * appending at the same time.
 */
#include "store/sqlite/table_export.h"

#include "store/sqlite/product_store.h"
#include "store/sqlite/run_journal.h"
#include "support/csv_reader.h"
#include "support/failure_message.h"
#include "support/temp_folder.h"
#include "support/test_database.h"
#include "text/cp1251.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Texts of the site's kind, in its Windows-1251.
const ByteString tools = "\xC8\xED\xF1\xF2\xF0\xF3\xEC\xE5\xED\xF2"; // "Инструмент"
const ByteString hammer = "\xCC\xEE\xEB\xEE\xF2\xEE\xEA \xB9 3";     // "Молоток № 3"
// The UTF-8 export below turns this byte into "\xC2\x98", while the Windows-1251 export returns it
// as it was.
const ByteString unassigned = "\x98"; // no character of the code page

// Every byte but NUL, once: 255 bytes, as much as a VARCHAR(255) column takes.
ByteString every_byte_but_nul()
{
    // The values run from 1 through 0xFF, so NUL is left out and every other byte appears exactly
    // once.
    ByteString bytes;
    for (int value = 1; value <= 0xFF; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

// A page text of 200 000 bytes in which every line holds commas, quotes and Cyrillic letters
// and ends by CR LF, CR or LF in turn.
ByteString long_page_text()
{
    const std::vector<ByteString> ends = {"\r\n", "\r", "\n"};
    ByteString text;
    for (int line = 0; text.size() < 200000; ++line)
        text += hammer + ", \"" + std::to_string(line) + "\"\x98," + ends[line % 3];
    return text;
}

// All seven fields are filled. The image file is "images/0000000" followed by the number, so 12
// gives "images/000000012.jpg", as the JSON test expects.
ProductRecord record(std::int32_t number, ByteString name)
{
    ProductRecord r;
    r.number = number;
    r.category = tools;
    r.maker = "Maker";
    r.name = std::move(name);
    r.image_file = "images/0000000" + std::to_string(number) + ".jpg";
    r.summary = "Summary";
    r.page_text = "Page\r\n";
    return r;
}

// The journal entry of record `number` stored by `run`, with no notes of files and no faults.
JournalRow entry_of(std::int64_t run, std::int32_t number, const RowIdentity& row = {})
{
    // The other fields keep their defaults, so the entry notes no files and no faults.
    JournalRow entry;
    entry.run = run;
    entry.number = number;
    entry.row = row;
    return entry;
}

// The fields a record goes out with, in Windows-1251: the number, the six texts.
std::vector<std::string> fields_of(const ProductRecord& r)
{
    // The order follows standard_columns, which is the CSV column order.
    return {std::to_string(r.number),
            r.category,
            r.maker,
            r.name,
            r.image_file,
            r.summary,
            r.page_text};
}

const std::vector<std::string> standard_columns = {"Number",    "Category", "Maker",   "Name",
                                                   "ImageFile", "Summary",  "PageText"};

class TableExportTest : public ::testing::Test {
protected:
    // Each test starts with the standard product table; tests that need another table remake the
    // database.
    TableExportTest() { make_database(standard_schema); }

    std::filesystem::path database() const { return folder / "zevaro.mdb"; }
    void make_database(const std::string& sql) { TestDatabase(database()).exec(sql); }
    // Removing the database first makes the statements run on a new, empty database.
    void remake_database(const std::string& sql)
    {
        std::filesystem::remove(database());
        make_database(sql);
    }

    // Each call opens a store and lets it go, which closes it, so the record is in the database
    // before any export runs.
    void append(const ProductRecord& r, const JournalRow* journal = nullptr)
    {
        ProductStore store(database());
        store.append_record(r, journal);
    }

    std::string exported(const ExportRequest& request = {})
    {
        std::string out;
        // Pieces are concatenated in the order the callback receives them.
        export_table(database().string(), request, [&](const std::string& piece) { out += piece; });
        return out;
    }

    // The Name of each row a CSV export of `rows` gives, after the header.
    std::vector<std::string> names_exported(ExportRows rows)
    {
        // Row 0 is the header, and column 3 is Name in the standard table.
        const auto records = read_csv(exported({ExportFormat::csv, ExportEncoding::utf8, rows}));
        std::vector<std::string> names;
        for (std::size_t i = 1; i < records.size(); ++i)
            names.push_back(records[i].at(3));
        return names;
    }

    TempFolder folder;
};

} // namespace

TEST_F(TableExportTest, CsvReadsBackEveryColumnByteForByte)
{
    std::vector<ProductRecord> records;
    const auto add = [&](ByteString name, ByteString summary, ByteString page_text) {
        // Numbers run 1, 2, 3 and so on in the order the records are added, matching their rowid
        // order.
        ProductRecord r = record(static_cast<std::int32_t>(records.size()) + 1, std::move(name));
        r.summary = std::move(summary);
        r.page_text = std::move(page_text);
        records.push_back(r);
    };
    add(hammer, "plain", "Page\r\n");
    add("a, b", ",", ",leading and trailing,");
    add("say \"hi\"", "\"", "\"\"");
    add("CR\ralone", "LF\nalone", "CR LF\r\nand a last CR\r");
    add(every_byte_but_nul(), unassigned, every_byte_but_nul());
    add(unassigned + hammer + unassigned, "", long_page_text());
    // The page text stored as no value comes out of CSV as an empty field, the same as an empty
    // text.
    add("", "", ""); // an empty page text is stored as no value and goes out empty
    for (const ProductRecord& r : records)
        append(r);
    // Reads back what the table really holds. ifnull turns the NULL page text into an empty text,
    // so it compares equal to the empty CSV field.
    const std::vector<Row> stored =
        TestDatabase(database())
            .rows("SELECT CAST(Number AS TEXT), Category, Maker, Name, ImageFile, Summary, "
                  "ifnull(PageText, '') FROM zevaro_com_base ORDER BY rowid");
    ASSERT_EQ(stored.size(), records.size());

    for (const ExportEncoding encoding : {ExportEncoding::utf8, ExportEncoding::windows_1251}) {
        const bool utf8 = encoding == ExportEncoding::utf8;
        SCOPED_TRACE(utf8 ? "utf-8" : "windows-1251");
        const auto read = read_csv(exported({ExportFormat::csv, encoding, ExportRows::all}));
        // One header row plus one row per record; a line break inside a field must not split a
        // row.
        ASSERT_EQ(read.size(), records.size() + 1);
        EXPECT_EQ(read[0], standard_columns);
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i + 1));
            // UTF-8: the texts exactly as the table holds them; Windows-1251: the site's bytes.
            std::vector<std::string> expected = fields_of(records[i]);
            // In UTF-8 each expected field is replaced by the table's own text. In Windows-1251
            // the record's bytes stay the expectation, so the export must convert back exactly.
            if (utf8)
                for (std::size_t column = 0; column < expected.size(); ++column)
                    expected[column] = *stored[i][column];
            EXPECT_EQ(read[i + 1], expected);
        }
    }
}

TEST_F(TableExportTest, Utf8WithAByteOrderMarkIsTheSameBytesAfterTheMark)
{
    append(record(1, hammer));
    append(record(2, "a, b \"quoted\""));
    const std::string mark = "\xEF\xBB\xBF";
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::json_lines}) {
        SCOPED_TRACE(format == ExportFormat::csv ? "CSV" : "JSON Lines");
        const std::string plain = exported({format, ExportEncoding::utf8});
        ASSERT_FALSE(plain.empty());
        EXPECT_FALSE(plain.starts_with(mark));
        // The BOM output must be exactly the mark followed by the plain output, so the mark
        // changes nothing else.
        EXPECT_EQ(exported({format, ExportEncoding::utf8_bom}), mark + plain);
    }
    // An empty table: the mark before the header, or the mark alone.
    remake_database(standard_schema);
    EXPECT_EQ(exported({ExportFormat::csv, ExportEncoding::utf8_bom}),
              mark + "Number,Category,Maker,Name,ImageFile,Summary,PageText\r\n");
    // JSON Lines has no header, so an empty table gives the mark alone.
    EXPECT_EQ(exported({ExportFormat::json_lines, ExportEncoding::utf8_bom}), mark);
}

TEST_F(TableExportTest, EveryColumnOfTheTableGoesOutUnderItsOwnName)
{
    // The column names hold a comma and a doubled quote. The store appends seven values by
    // position, so Extra takes its default of 7.
    remake_database("CREATE TABLE zevaro_com_base (Number INTEGER, \"Cat,egory\" TEXT, "
                    "\"Ma\"\"ker\" TEXT, Name TEXT, ImageFile TEXT, Summary TEXT, PageText TEXT, "
                    "Extra INTEGER DEFAULT 7);");
    append(record(1, hammer));

    const auto csv = read_csv(exported({ExportFormat::csv}));
    ASSERT_EQ(csv.size(), 2u);
    // After read_csv removes the CSV quoting, the names come back exactly as the table spells
    // them.
    EXPECT_EQ(csv[0], (std::vector<std::string>{"Number", "Cat,egory", "Ma\"ker", "Name",
                                                "ImageFile", "Summary", "PageText", "Extra"}));
    std::vector<std::string> row = fields_of(record(1, cp1251_to_utf8(hammer)));
    row[1] = cp1251_to_utf8(tools);
    row.push_back("7");
    EXPECT_EQ(csv[1], row);

    // In JSON the quote in a key is escaped as \", Extra goes out as the number 7, and the CR LF
    // of the page text is escaped as \r\n.
    EXPECT_EQ(exported({ExportFormat::json_lines}),
              "{\"Number\":1,\"Cat,egory\":\"" + cp1251_to_utf8(tools)
                  + "\",\"Ma\\\"ker\":\"Maker\",\"Name\":\"" + cp1251_to_utf8(hammer)
                  + "\",\"ImageFile\":\"images/00000001.jpg\",\"Summary\":\"Summary\","
                    "\"PageText\":\"Page\\r\\n\",\"Extra\":7}\n");
}

TEST_F(TableExportTest, AnEmptyTableGivesTheHeaderAloneOrNothing)
{
    struct Case {
        const char* row;
        const char* schema;
        ExportFormat format;
        std::string expected;
    };
    const char* eight_columns =
        "CREATE TABLE zevaro_com_base (Number INTEGER, Category TEXT, Maker TEXT, Name TEXT, "
        "ImageFile TEXT, Summary TEXT, PageText TEXT, Extra TEXT);";
    const std::vector<Case> cases = {
        {"CSV", standard_schema, ExportFormat::csv,
         "Number,Category,Maker,Name,ImageFile,Summary,PageText\r\n"},
        {"CSV, eight columns", eight_columns, ExportFormat::csv,
         "Number,Category,Maker,Name,ImageFile,Summary,PageText,Extra\r\n"},
        {"JSON Lines", standard_schema, ExportFormat::json_lines, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        remake_database(c.schema);
        std::string out;
        // For an empty table the count that export_table returns is 0, whatever the format.
        const std::int64_t written =
            export_table(database().string(), {c.format, ExportEncoding::utf8, ExportRows::all},
                         [&](const std::string& piece) { out += piece; });
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(written, 0);
    }
}

TEST_F(TableExportTest, JsonLinesGiveOneObjectPerRecord)
{
    ProductRecord r = record(12, hammer);
    // The backslash and the quotes must be escaped in JSON.
    r.maker = "back\\slash \"quoted\"";
    r.summary = "tab\tCR\rLF\n\x01\x1F" + unassigned;
    // A cleared page text is stored as no value and goes out as JSON null.
    r.page_text.clear(); // no value
    append(r);
    const std::string start = "{\"Number\":12,\"Category\":\"";
    const std::string middle = "\",\"Maker\":\"back\\\\slash \\\"quoted\\\"\",\"Name\":\"";
    const std::string end = "\",\"ImageFile\":\"images/000000012.jpg\",\"Summary\":\"tab\\tCR\\rLF"
                            "\\n\\u0001\\u001f";

    EXPECT_EQ(exported({ExportFormat::json_lines, ExportEncoding::utf8}),
              start + cp1251_to_utf8(tools) + middle + cp1251_to_utf8(hammer) + end + "\xC2\x98"
                  + "\",\"PageText\":null}\n");
    EXPECT_EQ(exported({ExportFormat::json_lines, ExportEncoding::windows_1251}),
              start + tools + middle + hammer + end + unassigned + "\",\"PageText\":null}\n");
}

// Values are inserted with SQL, bypassing the store. Each keeps its SQLite type in the export:
// integers and reals as numbers, text quoted in JSON, NULL as null or an empty field, an infinity
// as the text Inf, and bytes as their text.
TEST_F(TableExportTest, ValuesOtherProgramsStoredKeepTheirKind)
{
    struct Case {
        const char* row;
        const char* number;
        std::string json;
        std::string csv;
    };
    const std::vector<Case> cases = {
        {"an integer", "5", "5", "5"},
        {"a text", "'12abc'", "\"12abc\"", "12abc"},
        {"a real number", "57.5", "57.5", "57.5"},
        {"no value", "NULL", "null", ""},
        {"an infinity, which JSON cannot hold", "1e999", "\"Inf\"", "Inf"},
        {"bytes", "x'2C41'", "\",A\"", "\",A\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        remake_database(std::string(standard_schema)
                        + "INSERT INTO zevaro_com_base (Number, Name) VALUES (" + c.number
                        + ", 'n');");
        EXPECT_EQ(exported({ExportFormat::json_lines}),
                  "{\"Number\":" + c.json
                      + ",\"Category\":null,\"Maker\":null,\"Name\":\"n\",\"ImageFile\":null,"
                        "\"Summary\":null,\"PageText\":null}\n");
        EXPECT_EQ(exported({ExportFormat::csv}),
                  "Number,Category,Maker,Name,ImageFile,Summary,PageText\r\n" + c.csv
                      + ",,,n,,,\r\n");
    }
}

// 700 rows are appended with numbers counting down, and those with a Number divisible by 7 are
// then deleted. That leaves 600 names expected from r700 down to r1, which shows the export
// follows the append order, not Number.
TEST_F(TableExportTest, RowsGoOutInTheOrderTheyWereAppended)
{
    // More rows than one read step takes, numbered downwards, some deleted.
    std::vector<std::string> expected;
    ProductStore store(database());
    for (std::int32_t number = 700; number >= 1; --number) {
        store.append_record(record(number, "r" + std::to_string(number)));
        if (number % 7 != 0)
            expected.push_back("r" + std::to_string(number));
    }
    store.close();
    // The rows are deleted through a separate connection after the store closes, leaving gaps in
    // the rowids.
    TestDatabase(database()).exec("DELETE FROM zevaro_com_base WHERE Number % 7 = 0");

    EXPECT_EQ(names_exported(ExportRows::all), expected);
}

TEST_F(TableExportTest, TheLastRunAndTheLastBatchAreTheJournals)
{
    // A row another program appended with a number the last run takes again later.
    TestDatabase(database()).exec("INSERT INTO zevaro_com_base (Number, Name) VALUES (4, 'older')");
    ProductStore store(database());
    RunJournal journal(store);
    const std::int64_t batch = journal.begin_batch({"/srv/categories.txt", "0"}, RunMode::harvest);
    const BatchLine lines[] = {{batch, 0, {}}, {batch, 1, {}}};
    const std::int64_t in_batch[] = {journal.begin_run("a", &lines[0], RunMode::harvest),
                                     journal.begin_run("b", &lines[1], RunMode::harvest)};
    const std::int64_t alone = journal.begin_run("c", nullptr, RunMode::harvest);
    const std::int64_t another = journal.begin_run("d", nullptr, RunMode::harvest);
    const auto store_in = [&](std::int64_t run, std::int32_t number) {
        const JournalRow entry =
            entry_of(run, number, RowIdentity::of("p" + std::to_string(number), "", ""));
        store.append_record(record(number, "r" + std::to_string(number)), &entry);
    };
    store_in(in_batch[0], 1);
    store_in(in_batch[0], 2);
    store_in(in_batch[1], 3);
    store_in(alone, 4);
    store_in(alone, 5);
    store_in(another, 6);
    // The run alone stores again after the run another, so it is the run that stored last: the
    // last run gives r4, r5 and r7. The row named older shares Number 4 but has no entry, so it is
    // not part of that run.
    store_in(alone, 7);                   // the run continued after another one
    // Record 8 has no journal entry, so only the export of every row includes it.
    store.append_record(record(8, "r8")); // a record with no journal entry
    store.close();

    struct Case {
        const char* row;
        ExportRows rows;
        std::vector<std::string> names;
    };
    // The last batch is the only batch, and its two runs stored r1 to r3.
    const std::vector<Case> cases = {
        {"every row", ExportRows::all, {"older", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"}},
        {"the run that stored last", ExportRows::last_run, {"r4", "r5", "r7"}},
        {"the batch that stored last", ExportRows::last_batch, {"r1", "r2", "r3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(names_exported(c.rows), c.names);
    }
}

TEST_F(TableExportTest, ALimitedExportFailsWhenTheJournalHoldsNone)
{
    append(record(1, "r1"));
    struct Case {
        const char* row;
        bool lone_run;
        ExportRows rows;
        const char* message;
    };
    // The lone-run case comes last, so the first two cases still see a journal with no runs at
    // all. The run it adds is not in a batch, so the last batch export still fails.
    const std::vector<Case> cases = {
        {"no journal, last run", false, ExportRows::last_run, "run"},
        {"no journal, last batch", false, ExportRows::last_batch, "batch"},
        {"a lone run, last batch", true, ExportRows::last_batch, "batch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        if (c.lone_run) {
            ProductStore store(database());
            const JournalRow entry =
                entry_of(RunJournal(store).begin_run("a", nullptr, RunMode::harvest), 2);
            store.append_record(record(2, "r2"), &entry);
        }
        EXPECT_EQ(failure_of([&] {
                      exported({ExportFormat::csv, ExportEncoding::utf8, c.rows});
                  }),
                  "The journal of " + database().string() + " holds no " + c.message
                      + " that stored a record");
    }
}

TEST_F(TableExportTest, UnreadableFilesFailWithSqlitesMessage)
{
    // What each case puts at the database path before exporting.
    enum class Made { nothing, bytes, statements };
    struct Case {
        const char* row;
        Made made;
        std::string content;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no file", Made::nothing, "", "unable to open database file"},
        {"a text file", Made::bytes,
         "not a database, but long enough to be read as the header of one",
         "file is not a database"},
        {"no product table", Made::statements, "CREATE TABLE other (a);",
         "no such table: zevaro_com_base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        std::filesystem::remove(database());
        if (c.made == Made::bytes)
            write_file(database(), c.content);
        if (c.made == Made::statements)
            make_database(c.content);
        EXPECT_EQ(failure_of([&] { exported(); }), c.message);
        // After every failure the database exists only if the case made it; an export of a missing
        // path never creates one.
        EXPECT_EQ(std::filesystem::exists(database()), c.made != Made::nothing); // never made
    }
}

TEST_F(TableExportTest, AnExportChangesNothingInTheFolder)
{
    for (const char* mode : {"delete", "wal"}) {
        SCOPED_TRACE(mode);
        remake_database(std::string(standard_schema) + "PRAGMA journal_mode=" + mode + ";");
        append(record(1, hammer));
        // The files of the folder; SQLite's own side files of a file in WAL mode, which any
        // reader of it makes, apart.
        const auto files = [&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
                const std::string name = entry.path().filename();
                if (name != "zevaro.mdb-wal" && name != "zevaro.mdb-shm")
                    names.push_back(name);
            }
            return names;
        };
        const std::vector<std::string> files_before = files();
        const std::string bytes_before = read_file(database());
        for (const ExportFormat format : {ExportFormat::csv, ExportFormat::json_lines})
            for (const ExportEncoding encoding :
                 {ExportEncoding::utf8, ExportEncoding::windows_1251})
                exported({format, encoding, ExportRows::all});
        EXPECT_EQ(files(), files_before);
        // The bytes are compared as a whole, so even a header change made by a reader would fail
        // the test.
        EXPECT_TRUE(read_file(database()) == bytes_before) << "the file's bytes changed";
    }
}

TEST_F(TableExportTest, AHarvestAppendingMeanwhileIsNeverKeptWaiting)
{
    for (const char* mode : {"delete", "wal"}) {
        SCOPED_TRACE(mode);
        remake_database(std::string(standard_schema) + "PRAGMA journal_mode=" + mode + ";");
        for (std::int32_t number = 1; number <= 3; ++number)
            append(record(number, "r" + std::to_string(number)));

        // A harvest that waits for no lock: an export that held one while it writes makes the
        // append fail at once with "database is locked".
        ProductStore harvest(database(), 0ms);
        // Numbers continue after the three rows appended before the export.
        std::int32_t next = 4;
        std::string out;
        export_table(database().string(), {}, [&](const std::string& piece) {
            out += piece;
            // An append happens on every piece, while the export is still reading.
            harvest.append_record(record(next, "r" + std::to_string(next)));
            ++next;
        });
        harvest.close();

        const auto read = read_csv(out);
        // Rows appended during the export are not in its output. The count of 7 in the table is
        // the 3 earlier rows plus one append per piece.
        ASSERT_EQ(read.size(), 4u); // the header and the rows committed when the export began
        EXPECT_EQ(read[3].at(3), "r3");
        EXPECT_EQ(TestDatabase(database()).value("SELECT count(*) FROM zevaro_com_base"), "7");
    }
}
