// The shared database's record store with its files: a group's records, entries and files sent
// together in one transaction, stored all or not at all.
#include "store/postgres/pg_record_store.h"
#include "store/postgres/pg_schema.h"
#include "support/failure_message.h"
#include "support/pg_test_database.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

// Every byte value, so that the files are seen to come back as they were.
std::string every_byte(char first)
{
    std::string bytes(1, first);
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// A group of three new records, each with a page copy and a picture waiting in `folder`.
struct Group {
    std::vector<ProductRecord> records;
    std::vector<JournalRow> entries;
    std::vector<WaitingFiles> files;

    Group(const TempFolder& folder, std::int64_t run, const std::string& tag)
    {
        for (int i = 0; i < 3; ++i) {
            const std::string name = tag + std::to_string(i);
            ProductRecord record{0, "Category", "Maker", name, "", "Summary", "Page\r\n"};
            records.push_back(record);
            JournalRow entry;
            entry.run = run;
            entry.row = RowIdentity::of("http://www.zevaro.com/" + name + ".html", name, "Summary");
            entries.push_back(entry);
            const std::filesystem::path page = folder / ("page-" + name);
            const std::filesystem::path picture = folder / ("picture-" + name);
            write_file(page, every_byte('p') + name);
            write_file(picture, every_byte('i') + name);
            files.push_back({page.string(), picture.string()});
        }
    }

    void store(RecordStore& store)
    {
        std::vector<RecordStore::NewRecord> group;
        for (std::size_t i = 0; i < records.size(); ++i)
            group.push_back({&records[i], &entries[i], &files[i]});
        store.store_records(group, [&](std::int32_t first) {
            for (std::size_t i = 0; i < records.size(); ++i)
                records[i].number = entries[i].number = first++;
        });
    }
};

} // namespace

TEST(PgRecordStoreTest, AGroupWithARecordThatCannotBeStoredLeavesNothingAndTheNextTakesItsNumbers)
{
    struct Case {
        const char* row;
        std::size_t place; // of the record that cannot be stored, in its group
        bool unreadable;   // its page copy cannot be read; else the table refuses its row
        const char* message;
    };
    // clang-format off
    // One line per case reads as the table it is.
    const std::vector<Case> cases = {
        {"the table refuses the first row", 0, false, "new row for relation \"zevaro_com_base\" violates check constraint \"refused\""},
        {"the table refuses a row in the middle", 1, false, "new row for relation \"zevaro_com_base\" violates check constraint \"refused\""},
        {"the table refuses the last row", 2, false, "new row for relation \"zevaro_com_base\" violates check constraint \"refused\""},
        {"a page copy in the middle cannot be read", 1, true, "Is a directory"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        PgTestDatabase db;
        prepare_database(db.connection_string());
        db.exec("ALTER TABLE zevaro_com_base ADD CONSTRAINT refused CHECK (Name <> 'refused')");
        TempFolder folder;
        PgRecordStore store(db.connection_string());
        ASSERT_EQ(store.next_number(), 1);
        const std::int64_t run = store.journal().begin_run("http://www.zevaro.com/chairs.html",
                                                           nullptr, RunMode::harvest);

        Group failing(folder, run, "a");
        if (c.unreadable) {
            std::filesystem::remove(failing.files[c.place].page_copy);
            std::filesystem::create_directory(failing.files[c.place].page_copy);
        } else {
            failing.records[c.place].name = "refused";
        }
        const std::string failure = failure_of([&] { failing.store(store); });
        EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
        for (const char* table :
             {"zevaro_com_base", "harvester_run_records", "harvester_record_files"})
            EXPECT_EQ(db.value(std::string("SELECT count(*) FROM ") + table), "0") << table;

        // The store goes on on the same connection: the next group takes the numbers the
        // failed one gave back, with its entries and its files byte for byte.
        Group next(folder, run, "b");
        ASSERT_EQ(failure_of([&] { next.store(store); }), "");
        EXPECT_EQ(db.rows("SELECT Number, Name FROM zevaro_com_base ORDER BY append_order"),
                  (std::vector<Row>{{"1", "b0"}, {"2", "b1"}, {"3", "b2"}}));
        EXPECT_EQ(db.rows("SELECT number, encode(product_address, 'escape') FROM "
                          "harvester_run_records ORDER BY entry_order"),
                  (std::vector<Row>{{"1", "http://www.zevaro.com/b0.html"},
                                    {"2", "http://www.zevaro.com/b1.html"},
                                    {"3", "http://www.zevaro.com/b2.html"}}));
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(db.rows("SELECT encode(page_copy, 'hex'), encode(picture, 'hex') FROM "
                              "harvester_record_files WHERE number = "
                              + std::to_string(i + 1)),
                      (std::vector<Row>{{hex(read_file(next.files[i].page_copy)),
                                         hex(read_file(next.files[i].picture))}}));
        }
    }
}
