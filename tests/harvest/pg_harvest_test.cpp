// Harvests into a shared PostgreSQL database: the same records, row for row, and the same files
// as a harvest into zevaro.mdb, with any number of connections; a connection lost on the way
// fails the run, and a resume harvests the rest; a stopped update is continued as one.

#include "harvest/category_run.h"
#include "store/postgres/pg_record_store.h"
#include "store/postgres/pg_schema.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/listing_pages.h"
#include "support/paged_listings.h"
#include "support/pg_test_database.h"
#include "text/cp1251.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

class PgHarvestTest : public HarvestTest {
protected:
    PgHarvestTest()
    {
        prepare_database(db_.connection_string());
        addresses_ = {site_address("tools.html"), site_address("garden.html"),
                      site_address("lamps.html")};
        settings_.all_pages = true;
    }

    // The table of the database in the order of appending, and the files it keeps; the working
    // folder keeps none.
    Harvested harvested_in_database()
    {
        Harvested harvested = harvested_in(work_);
        EXPECT_TRUE(harvested.files.empty()) << ::testing::PrintToString(harvested);
        harvested.files = files_in_database(db_);
        harvested.records = records_in_database(db_);
        return harvested;
    }

    void run_all(RecordStore& store)
    {
        for (const std::string& address : addresses_) {
            host_.address = address;
            CategoryRun run(host_, store, settings_);
            EXPECT_EQ(run.run(), RunEnd::returned);
        }
    }

    // The categories harvested into zevaro.mdb; the folder emptied after.
    Harvested harvested_into_file()
    {
        reset();
        ProductStore store;
        run_all(store);
        Harvested result = harvested_in(work_);
        reset();
        return result;
    }

    void empty_database()
    {
        db_.exec("DELETE FROM zevaro_com_base; DELETE FROM harvester_run_records;"
                 " DELETE FROM harvester_runs; DELETE FROM harvester_batches;"
                 " DELETE FROM harvester_record_files");
    }

    PgTestDatabase db_;
    std::vector<std::string> addresses_;
};

} // namespace

TEST_F(PgHarvestTest, TheSampleCatalogueIsStoredAsInTheFileWithOneOrEightConnections)
{
    for (const int connections : {1, 8}) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        settings_.fetch.connections = connections;
        const Harvested expected = harvested_into_file();
        ASSERT_FALSE(expected.records.empty());
        empty_database();
        PgRecordStore store(db_.connection_string());
        run_all(store);
        EXPECT_EQ(harvested_in_database(), expected);
        // No file waits under a name of its own.
        for (const std::string& file : files_under(work_))
            EXPECT_EQ(file.find("/."), std::string::npos) << file;
    }
}

TEST_F(PgHarvestTest, EveryByteOfWindows1251ReadsBackExactly)
{
    ByteString high;
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        high += static_cast<char>(byte);
    ByteString printable;
    for (int byte = 0x20; byte < 0x80; ++byte)
        if (byte != '<' && byte != '>' && byte != '"' && byte != '&')
            printable += static_cast<char>(byte);
    serve_category("bytes.html",
                   listing_page("Bytes", listing_row("descr/1001.html", "./img/p/1001.jpg", high,
                                                     printable)));
    addresses_ = {site_address("bytes.html")};
    settings_.all_pages = false;
    const Harvested expected = harvested_into_file();
    ASSERT_FALSE(expected.records.empty());
    ASSERT_EQ(expected.records[0].name, high);
    ASSERT_NE(expected.records[0].summary.find('~'), ByteString::npos);
    PgRecordStore store(db_.connection_string());
    run_all(store);
    EXPECT_EQ(harvested_in_database(), expected);
}

TEST_F(PgHarvestTest, ALostConnectionFailsTheRunWithLibpqsMessageAndAResumeHarvestsTheRest)
{
    settings_.commits.rows = 1;
    addresses_ = {site_address("garden.html")};
    const Harvested expected = harvested_into_file();
    ASSERT_GT(expected.records.size(), 3u);

    PgRecordStore store(db_.named_connection("dropped"));
    host_.address = addresses_[0];
    // Once two records are stored, the server ends the harvester's connections.
    host_.on_input = [&](int) {
        if (host_.stop)
            return;
        const Value stored = db_.value("SELECT count(*) FROM zevaro_com_base");
        if (stored && *stored == "2") {
            host_.stop = false;
            EXPECT_TRUE(db_.end_connections("dropped"));
            host_.on_input = nullptr;
        }
    };
    std::string failure;
    try {
        CategoryRun run(host_, store, settings_);
        run.run();
    } catch (const std::exception& caught) {
        failure = caught.what();
    }
    // libpq's words for a connection the server ended.
    EXPECT_NE(failure.find("server closed the connection unexpectedly"), std::string::npos)
        << failure;
    const std::size_t kept = harvested_in_database().records.size();
    EXPECT_GE(kept, 2u);
    EXPECT_LT(kept, expected.records.size());

    host_.resume = true;
    run_all(store);
    EXPECT_EQ(harvested_in_database(), expected);
}

TEST_F(PgHarvestTest, AStoppedUpdateContinuedWithoutTheOptionGoesOnAsAnUpdate)
{
    settings_.all_pages = false;
    addresses_ = {site_address("growing.html")};
    const ByteString before = listing_page("Growing", sample_rows({"1001", "1002", "1003"}));
    const ByteString after =
        listing_page("Growing", sample_rows({"2001", "1001", "1002", "2002", "1003", "2003"}));
    // The site added three products between a harvest and an update.
    const auto harvest_and_update = [&](RecordStore& store, bool stopped) {
        serve_category("growing.html", before);
        run_all(store);
        serve_category("growing.html", after);
        settings_.update = true;
        if (stopped)
            host_.on_input = [&](int) { host_.stop = true; };
        host_.address = addresses_[0];
        CategoryRun update(host_, store, settings_);
        EXPECT_EQ(update.run(), stopped ? RunEnd::program_ends : RunEnd::returned);
        settings_.update = false;
        host_.reset();
    };
    reset();
    {
        ProductStore file;
        harvest_and_update(file, false);
    }
    const Harvested expected = harvested_in(work_);
    ASSERT_EQ(expected.records.size(), 6u);
    reset();

    PgRecordStore store(db_.connection_string());
    harvest_and_update(store, true);
    ASSERT_EQ(harvested_in_database().records.size(), 4u);
    // Continued as the window's Да continues it, without --update.
    host_.resume = true;
    run_all(store);
    EXPECT_EQ(harvested_in_database(), expected);
    EXPECT_EQ(db_.rows("SELECT mode, state FROM harvester_runs ORDER BY id"),
              (std::vector<Row>{{"harvest", "ended"}, {"update", "ended"}}));
}

// A record is committed only with its files: the database refuses the files of record 3, and
// the transaction that would store it stores nothing, whether the records go one to a commit or
// all in one.
TEST_F(PgHarvestTest, ARecordIsCommittedOnlyWithItsFilesInTheSameTransaction)
{
    settings_.all_pages = false;
    db_.exec("CREATE FUNCTION refuse_third() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
             "NEW.number = 3 THEN RAISE EXCEPTION 'the files of record 3 refused'; END IF; "
             "RETURN NEW; END $$; CREATE TRIGGER refuse_third BEFORE INSERT OR UPDATE ON "
             "harvester_record_files FOR EACH ROW EXECUTE FUNCTION refuse_third()");
    struct Case {
        const char* name;
        std::size_t rows_per_commit;
        std::vector<Row> numbers; // the records stored, with their files
    };
    const std::vector<Case> cases = {
        {"a record a commit", 1, {{"1"}, {"2"}}},
        {"one commit", 64, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        empty_database();
        settings_.commits.rows = c.rows_per_commit;
        // However slow the run, no group is committed for its time.
        settings_.commits.wait = std::chrono::hours(1);
        PgRecordStore store(db_.connection_string());
        host_.address = site_address("tools.html");
        std::string failure;
        try {
            CategoryRun run(host_, store, settings_);
            run.run();
        } catch (const std::exception& caught) {
            failure = caught.what();
        }
        EXPECT_NE(failure.find("the files of record 3 refused"), std::string::npos) << failure;
        EXPECT_EQ(db_.rows("SELECT Number FROM zevaro_com_base ORDER BY append_order"), c.numbers);
        EXPECT_EQ(db_.rows("SELECT number FROM harvester_run_records ORDER BY entry_order"),
                  c.numbers);
        EXPECT_EQ(db_.rows("SELECT number FROM harvester_record_files WHERE page_copy IS NOT "
                           "NULL AND picture IS NOT NULL ORDER BY number"),
                  c.numbers);
        // What waited for the commit is gone from the folder.
        EXPECT_EQ(files_under(work_ / "html"), std::vector<std::string>());
        EXPECT_EQ(files_under(work_ / "images"), std::vector<std::string>());
    }
}

// A harvester killed before its commit leaves its files waiting; the next run in the folder
// removes them, and only them.
TEST_F(PgHarvestTest, FilesLeftWaitingByAKilledHarvesterGoAtTheNextStart)
{
    settings_.all_pages = false;
    const std::vector<std::string> left = {"html/.number-4711-1-5.htm",
                                           "images/.number-4711-2-00000005.jpg"};
    for (const std::string& file : left)
        write_file(work_ / file, "left waiting");
    write_file(work_ / "html" / "notes.txt", "kept");
    PgRecordStore store(db_.connection_string());
    host_.address = site_address("lamps.html");
    CategoryRun run(host_, store, settings_);
    EXPECT_EQ(run.run(), RunEnd::returned);
    EXPECT_EQ(files_under(work_ / "html"), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(files_under(work_ / "images"), std::vector<std::string>());
    EXPECT_FALSE(files_in_database(db_).empty());
}
