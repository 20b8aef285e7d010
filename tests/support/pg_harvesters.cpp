/*
 * Helpers for harvester tests that store into PostgreSQL. The constructor prepares the database
 * and writes a batch list of three category addresses. The other methods build arguments for runs
 * or read the stored records back. uninterrupted() takes a reference result by running each
 * address in turn, calling reset() before and after. Results are compared as multisets of Content,
 * so order does not matter but duplicates do. The expect_ helpers check the numbering rules
 * directly in SQL.
 */
#include "support/pg_harvesters.h"

#include "store/postgres/pg_schema.h"
#include "support/temp_folder.h"
#include "text/cp1251.h"

#include <thread>

namespace harvester::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> PgHarvestersTest::product_pages = {"1001", "1002", "1003", "1004",
                                                                  "1005", "1006", "1007", "2001",
                                                                  "2002", "2003", "2004", "2005",
                                                                  "2006", "3001", "3002", "3003"};

PgHarvestersTest::PgHarvestersTest() : HarvestTest(store_schema(), {20s, 20s})
{
    // The database is prepared before anything else, from the test database's connection string.
    prepare_database(db_.connection_string());
    addresses_ = {site_address("tools.html"), site_address("garden.html"),
                  site_address("lamps.html")};
    list_ = (folder_.path() / "list.txt").string();
    // Each address ends in CR LF in the batch list, in the same order as addresses_.
    write_file(list_, addresses_[0] + "\r\n" + addresses_[1] + "\r\n" + addresses_[2] + "\r\n");
}

std::string PgHarvestersTest::folder_of(int i)
{
    // Each harvester gets its own folder with html and images below it. create_directories also
    // succeeds when they exist, so asking again for the same i returns the same path.
    const fs::path folder = folder_.path() / ("harvester" + std::to_string(i));
    fs::create_directories(folder / "html");
    fs::create_directories(folder / "images");
    return folder.string();
}

fs::path PgHarvestersTest::output_folder(const std::string& name)
{
    const fs::path folder = folder_.path() / name;
    fs::create_directories(folder);
    return folder;
}

void PgHarvestersTest::slow_product_pages(std::chrono::milliseconds pause)
{
    for (const std::string& page : product_pages) {
        Reply reply;
        reply.body = sample_file("descr/" + page + ".html");
        // Every product page answers with its sample content only after a wait of pause following
        // the head, so each page fetch takes at least that long.
        reply.stall = pause;
        serve("descr/" + page + ".html", reply);
    }
}

std::multiset<Content> PgHarvestersTest::uninterrupted()
{
    reset();
    for (const std::string& address : addresses_)
        EXPECT_EQ(run(address), RunEnd::returned);
    std::multiset<Content> contents;
    // Text fields are converted from CP1251 to UTF-8, and the image file is reduced to whether
    // there is one. This gives the same shape that contents_in_database builds from database rows.
    for (const StoredRecord& record : records())
        contents.insert(
            {cp1251_to_utf8(record.category), cp1251_to_utf8(record.maker),
             cp1251_to_utf8(record.name), cp1251_to_utf8(record.summary),
             !record.image_file.empty(),
             record.page_text ? Value(cp1251_to_utf8(*record.page_text)) : std::nullopt});
    reset();
    return contents;
}

std::multiset<Content> PgHarvestersTest::contents_in_database()
{
    std::multiset<Content> contents;
    for (const Row& row : db_.rows("SELECT Category, Maker, Name, Summary, ImageFile, PageText"
                                   " FROM zevaro_com_base"))
        contents.insert({row[0].value_or(""), row[1].value_or(""), row[2].value_or(""),
                         row[3].value_or(""), !row[4].value_or("").empty(), row[5]});
    return contents;
}

std::size_t PgHarvestersTest::records_in_database()
{
    // An absent count reads as 0.
    return std::stoul(db_.value("SELECT count(*) FROM zevaro_com_base").value_or("0"));
}

void PgHarvestersTest::expect_numbers_unique()
{
    std::set<std::string> numbers;
    // A repeated number fails and names the number. NULL numbers are recorded as "NULL", so two of
    // them also count as a repeat.
    for (const Row& row : db_.rows("SELECT Number FROM zevaro_com_base"))
        EXPECT_TRUE(numbers.insert(row[0].value_or("NULL")).second)
            << "number " << row[0].value_or("NULL") << " twice";
    // Every non-empty image file must be named after its record's number, padded to eight digits:
    // number 42 must be images/00000042.jpg.
    for (const Row& row : db_.rows("SELECT count(*) FROM zevaro_com_base WHERE ImageFile <> ''"
                                   " AND ImageFile <> 'images/' || lpad(Number::text, 8, '0')"
                                   " || '.jpg'"))
        EXPECT_EQ(row[0], Value("0"));
}

void PgHarvestersTest::expect_groups_consecutive()
{
    // The rows one transaction wrote share its id (xmin).
    for (const Row& row :
         db_.rows("SELECT run, min(number), max(number), count(*) FROM harvester_run_records"
                  " GROUP BY run, xmin::text"))
        EXPECT_EQ(std::stoll(row[2].value_or("0")) - std::stoll(row[1].value_or("0")) + 1,
                  std::stoll(row[3].value_or("0")))
            << "the records of a commit of run " << row[0].value_or("") << " are not consecutive";
}

void PgHarvestersTest::expect_categories_consecutive()
{
    // The same span check as above, over each whole run instead of each transaction.
    for (const Row& row :
         db_.rows("SELECT run, min(number), max(number), count(*) FROM harvester_run_records"
                  " GROUP BY run"))
        EXPECT_EQ(std::stoll(row[2].value_or("0")) - std::stoll(row[1].value_or("0")) + 1,
                  std::stoll(row[3].value_or("0")))
            << "the records of run " << row[0].value_or("") << " are not consecutive";
}

std::size_t PgHarvestersTest::commits_of(const std::string& address)
{
    // Counts the distinct transaction ids among the records of runs whose address, decoded as
    // UTF-8, equals address. The address is written into the SQL text as given.
    return std::stoul(
        db_.value("SELECT count(DISTINCT records.xmin::text) FROM harvester_run_records AS records"
                  " JOIN harvester_runs AS runs ON runs.id = records.run"
                  " WHERE convert_from(runs.address, 'UTF8') = '"
                  + address + "'")
            .value_or("0"));
}

std::vector<std::string> PgHarvestersTest::shared(const std::string& folder)
{
    // Arguments for one harvester that shares the batch list with others: its folder, the test
    // database and the list file.
    return {"-C", folder, "--database", db_.connection_string(), "--batch", list_, "--share-batch"};
}

bool PgHarvestersTest::wait_for_records(std::size_t count)
{
    // Polls every 10 ms for up to 60 seconds. It returns true once the stored count reaches count,
    // and false after the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (records_in_database() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace harvester::testing
