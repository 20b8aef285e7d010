// A catalogue watched over time in a shared PostgreSQL database: updates and refreshes of a
// site whose products change store the same table, the same files and the same history as in
// zevaro.mdb, with one connection or eight, served with validators or without; a second refresh
// of the unchanged site asks with the validators kept and writes nothing to the database.

#include "harvest/category_run.h"
#include "store/postgres/pg_change_report.h"
#include "store/postgres/pg_record_store.h"
#include "store/postgres/pg_schema.h"
#include "support/changing_site.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/pg_test_database.h"
#include "text/cp1251.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

const SiteVersion first_version{{{"1001", "1002"}, {"1003", "1004"}}, {}, {}, {}};
const SiteVersion second_version{{{"1001", "1002"}, {"1003", "2001"}},
                                 {"1001"},
                                 {"1002"},
                                 {"1003"}};
const SiteVersion third_version{{{"1001", "1002"}, {"1003", "2001", "1004"}},
                                {"1001"},
                                {"1002"},
                                {"1003"}};

// A history line without its run and time, which differ between the two databases.
std::string outline_of(const ChangeLine& line)
{
    return std::to_string(line.number) + " " + name_of(line.change) + " " + line.column + " "
           + line.old_value.value_or("-") + " -> " + line.new_value.value_or("-") + " " + line.name
           + " " + line.address;
}

struct Watched {
    Harvested harvested;
    std::vector<std::string> history;
};

class PgChangesTest : public HarvestTest {
protected:
    PgChangesTest()
    {
        prepare_database(db_.connection_string());
        settings_.all_pages = true;
    }

    void run_version(RecordStore& store, SiteVersion version, bool update, bool refresh)
    {
        version.validators = validators_;
        serve_site_version(
            [this](const std::string& path, Reply reply) {
                served_[path] = reply.body;
                serve(path, std::move(reply));
            },
            "watched.html", version,
            [this](const std::string& path, const std::string& line, Reply reply) {
                server_.serve_with_cookie(site_address(path), line, std::move(reply));
            });
        server_.forget_requests();
        settings_.update = update;
        settings_.refresh = refresh;
        host_.reset();
        host_.address = site_address("watched.html");
        CategoryRun run(host_, store, settings_);
        EXPECT_EQ(run.run(), RunEnd::returned);
    }

    // The first harvest, an update, a refresh and an update that finds a product back.
    void watch(RecordStore& store)
    {
        run_version(store, first_version, false, false);
        run_version(store, second_version, true, false);
        run_version(store, second_version, true, true);
        run_version(store, second_version, true, true);
        run_version(store, third_version, true, false);
    }

    static std::vector<std::string> outline_of(const std::vector<ChangeLine>& lines)
    {
        std::vector<std::string> outline;
        for (const ChangeLine& line : lines)
            outline.push_back(::outline_of(line));
        return outline;
    }

    Watched watched_in_file()
    {
        reset();
        ProductStore store;
        watch(store);
        Watched watched{harvested_in(work_), outline_of(store.journal().changes({}))};
        reset();
        return watched;
    }

    Harvested harvested_in_database() { return harvester::testing::harvested_in_database(db_); }

    // Everything the database holds of the records, with the transaction that wrote each row.
    std::vector<Row> database_rows()
    {
        std::vector<Row> rows;
        for (const char* table :
             {"zevaro_com_base", "harvester_record_files", "harvester_run_records",
              "harvester_runs", "harvester_record_changes"}) {
            const std::vector<Row> some =
                db_.rows(std::string("SELECT xmin::text, t::text FROM ") + table + " t ORDER BY 2");
            rows.insert(rows.end(), some.begin(), some.end());
        }
        return rows;
    }

    PgTestDatabase db_;
    bool validators_ = false;
    // The bytes last served at each path of the site.
    std::map<std::string, std::string> served_;
};

} // namespace

TEST_F(PgChangesTest, UpdatesAndRefreshesKeepTheSameTableAndHistoryAsInTheFile)
{
    for (const bool validators : {false, true})
        for (const int connections : {1, 8}) {
            SCOPED_TRACE("connections " + std::to_string(connections)
                         + (validators ? ", validators" : ", no validators"));
            settings_.fetch.connections = connections;
            validators_ = validators;
            const Watched expected = watched_in_file();
            ASSERT_EQ(expected.harvested.records.size(), 5u);
            // Without validators 1003's picture, repainted under the same address, is not asked
            // for.
            ASSERT_EQ(expected.history.size(), validators ? 6u : 5u);

            db_.exec("DELETE FROM zevaro_com_base; DELETE FROM harvester_run_records;"
                     " DELETE FROM harvester_runs; DELETE FROM harvester_batches;"
                     " DELETE FROM harvester_record_files;"
                     " DROP TABLE IF EXISTS harvester_record_changes");
            PgRecordStore store(db_.connection_string());
            watch(store);
            EXPECT_EQ(harvested_in_database(), expected.harvested);
            EXPECT_EQ(outline_of(store.journal().changes({})), expected.history);
            // What --changes reads, on a connection of its own: the last run found 1004 back.
            const std::vector<ChangeLine> last =
                read_pg_change_lines(db_.connection_string(), {ChangeRange::Kind::last_run, {}});
            ASSERT_EQ(last.size(), 1u);
            EXPECT_EQ(last[0].change, ChangeKind::back);
            EXPECT_EQ(last[0].number, 4);
            EXPECT_EQ(read_pg_change_lines(db_.connection_string(),
                                           {ChangeRange::Kind::since, "2000-01-01"})
                          .size(),
                      expected.history.size());
        }
}

// The unchanged site served with validators: the second refresh asks for every product page and
// picture with the ETag of the bytes served, gets 304s, and no row of the database is written.
TEST_F(PgChangesTest, ASecondRefreshWithValidatorsGetsOnly304sAndWritesNothing)
{
    validators_ = true;
    for (const int connections : {1, 8}) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        settings_.fetch.connections = connections;
        db_.exec("DELETE FROM zevaro_com_base; DELETE FROM harvester_run_records;"
                 " DELETE FROM harvester_runs; DELETE FROM harvester_batches;"
                 " DELETE FROM harvester_record_files;"
                 " DROP TABLE IF EXISTS harvester_record_changes");
        PgRecordStore store(db_.connection_string());
        run_version(store, first_version, false, false);
        run_version(store, second_version, true, true);
        const Harvested harvested = harvested_in_database();
        const std::vector<Row> rows = database_rows();
        run_version(store, second_version, true, true);
        EXPECT_EQ(harvested_in_database(), harvested);
        EXPECT_EQ(database_rows(), rows);
        std::size_t asked = 0;
        for (const SeenRequest& request : server_.requests()) {
            const std::size_t site = request.target.find("/descr/") != std::string::npos
                                         ? request.target.find("/descr/")
                                         : request.target.find("/jpg/");
            if (site == std::string::npos)
                continue;
            SCOPED_TRACE(request.target);
            ++asked;
            const std::string path = request.target.substr(site + 1);
            EXPECT_NE(request.head.find("If-None-Match: " + etag_of(served_.at(path)) + "\r\n"),
                      std::string::npos)
                << request.head;
        }
        // Four product pages and their pictures but 1002's, the sample site's zoom picture, which
        // gives no validators and stayed at its address.
        EXPECT_EQ(asked, 7u);
        EXPECT_NE(log_text().rfind("run summary: 0 records appended, 0 mended, 4 skipped"),
                  std::string::npos);
    }
}
