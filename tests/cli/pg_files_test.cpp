// The page copies and pictures of a shared database, through the built program: a harvest keeps
// them in the database and none in its working folder; --export-files writes them out byte for
// byte as a harvest into zevaro.mdb wrote its own, over one connection and eight; an --update
// from a fresh folder trusts what the database holds and mends only what it lost.

#include "store/file_names.h"
#include "store/postgres/pg_schema.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/pg_test_database.h"
#include "support/program_run.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Every file of html/ and images/ of `folder`, with its bytes.
Files files_of(const fs::path& folder)
{
    Files files;
    for (const std::string part : {"html", "images"})
        for (const std::string& file : files_under(folder / part))
            files[part + "/" + file] = read_file(folder / part / file);
    return files;
}

class PgFilesTest : public HarvestTest {
protected:
    PgFilesTest() : HarvestTest(store_schema(), {20s, 20s})
    {
        list_ = (folder_.path() / "list.txt").string();
        write_file(list_,
                   site_address("garden.html") + "\r\n" + site_address("lamps.html") + "\r\n");
    }

    ProgramOutcome harvester(const std::vector<std::string>& arguments)
    {
        return run_program(HARVESTER_PROGRAM, arguments, log_folder_.path());
    }

    // A folder of its own, prepared by --init for zevaro.mdb, or for `database`.
    std::string prepared(const std::string& name, const std::string& database = {})
    {
        const std::string folder = (folder_.path() / name).string();
        std::vector<std::string> arguments = {"--init", "-C", folder};
        if (!database.empty())
            arguments.insert(arguments.end(), {"--database", database});
        const ProgramOutcome outcome = harvester(arguments);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        return folder;
    }

    // tools.html on its own, then the batch of garden.html and lamps.html, in `folder`.
    void harvest(const std::vector<std::string>& options)
    {
        for (const std::vector<std::string>& what :
             {std::vector<std::string>{site_address("tools.html")},
              std::vector<std::string>{"--batch", list_}}) {
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(), what.begin(), what.end());
            const ProgramOutcome outcome = harvester(arguments);
            ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        }
    }

    // --export-files and `more` into a new folder `name`, on `database` given as the option or
    // only in HARVESTER_DATABASE.
    ProgramOutcome export_files(const std::string& name, const std::string& database, bool variable,
                                const std::vector<std::string>& more = {})
    {
        ScopedEnvironment environment;
        std::vector<std::string> arguments = {"--export-files", "-C", out(name).string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        if (variable)
            environment.set("HARVESTER_DATABASE", database);
        else
            arguments.insert(arguments.end(), {"--database", database});
        return harvester(arguments);
    }

    fs::path out(const std::string& name)
    {
        const fs::path folder = folder_.path() / name;
        fs::create_directories(folder);
        return folder;
    }

    // The product pages the site was asked for since the requests were last forgotten.
    std::size_t product_pages_fetched() const
    {
        std::size_t fetched = 0;
        for (const SeenRequest& request : server_.requests())
            fetched += request.target.find("/descr/") != std::string::npos ? 1 : 0;
        return fetched;
    }

    std::string list_;
};

} // namespace

TEST_F(PgFilesTest, TheExportedFilesAreAZevaroMdbHarvestsByteForByteOverOneAndEightConnections)
{
    for (const int connections : {1, 8}) {
        const std::string count = std::to_string(connections);
        SCOPED_TRACE("connections " + count);
        PgTestDatabase db;
        prepare_database(db.connection_string());
        const std::string file = prepared("file-" + count);
        const std::string shared = prepared("shared-" + count, db.connection_string());
        harvest({"-C", file, "--connections", count});
        harvest({"-C", shared, "--connections", count, "--database", db.connection_string()});
        const Files expected = files_of(file);
        ASSERT_GT(expected.size(), 15u);
        // The working folder keeps nothing of the harvest: the database holds it all.
        EXPECT_EQ(files_of(shared), Files());
        EXPECT_EQ(files_in_database(db), expected);

        for (const bool variable : {false, true}) {
            SCOPED_TRACE(variable ? "HARVESTER_DATABASE" : "--database");
            const std::string name = "out-" + count + (variable ? "-variable" : "-option");
            const ProgramOutcome outcome = export_files(name, db.connection_string(), variable);
            ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
            EXPECT_EQ(outcome.out, "Wrote " + std::to_string(expected.size())
                                       + " files into html/ and images/\n");
            EXPECT_EQ(files_of(out(name)), expected);
        }

        // The last run's files (lamps.html) and the last batch's (garden.html and lamps.html),
        // as the export of the table takes their records.
        const auto files_of_numbers = [&](const std::string& query) {
            Files files;
            for (const Row& row : db.rows(query)) {
                const std::int32_t number = std::stoi(row[0].value_or("0"));
                for (const ByteString& name : {page_copy_path(number), image_path(number)})
                    if (expected.count(name) != 0)
                        files[name] = expected.at(name);
            }
            return files;
        };
        const Files last_batch = files_of_numbers(
            "SELECT r.number FROM harvester_run_records r JOIN harvester_runs u ON u.id = r.run "
            "WHERE u.batch IS NOT NULL");
        const Files last_run = files_of_numbers(
            "SELECT number FROM harvester_run_records WHERE run = (SELECT max(id) FROM "
            "harvester_runs)");
        ASSERT_LT(last_run.size(), last_batch.size());
        ASSERT_LT(last_batch.size(), expected.size());
        const std::vector<std::tuple<std::string, std::vector<std::string>, Files>> scopes = {
            {"run", {"--run", "last"}, last_run}, {"batch", {"--batch", "last"}, last_batch}};
        for (const auto& [name, options, files] : scopes) {
            SCOPED_TRACE(name);
            const std::string folder = "out-" + count + "-" + name;
            const ProgramOutcome outcome =
                export_files(folder, db.connection_string(), false, options);
            ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
            EXPECT_EQ(files_of(out(folder)), files);
        }
    }
}

TEST_F(PgFilesTest, WithoutADatabaseExportFilesSaysTheFilesAreInTheFolderAlready)
{
    const std::string file = prepared("file");
    harvest({"-C", file});
    const Files before = files_of(file);
    const ProgramOutcome outcome = harvester({"--export-files", "-C", file});
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("a harvest into zevaro.mdb keeps its page copies and pictures in "
                               "html/ and images/ of its working folder already"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(files_of(file), before);
}

TEST_F(PgFilesTest, AnUpdateFromAFreshFolderFetchesNoProductPageButMendsWhatTheDatabaseLost)
{
    PgTestDatabase db;
    prepare_database(db.connection_string());
    const std::string first = prepared("first", db.connection_string());
    harvest({"-C", first, "--database", db.connection_string()});
    const Files stored = files_in_database(db);
    ASSERT_GT(stored.size(), 15u);

    struct Case {
        const char* name;
        const char* damage; // what befell the database's files
        std::size_t product_pages;
        const char* summary;
    };
    const std::vector<Case> cases = {
        {"unchanged", "", 0, "0 records appended, 0 mended,"},
        {"a picture lost", "UPDATE harvester_record_files SET picture = NULL WHERE number = 2", 1,
         "0 records appended, 1 mended,"},
        {"a page copy cut",
         "UPDATE harvester_record_files SET page_copy = substring(page_copy FROM 1 FOR 10) "
         "WHERE number = 3",
         1, "0 records appended, 1 mended,"},
    };
    int fresh = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.damage != '\0')
            db.exec(c.damage);
        const std::string folder =
            prepared("fresh-" + std::to_string(++fresh), db.connection_string());
        server_.forget_requests();
        const ProgramOutcome outcome =
            harvester({"-C", folder, "--database", db.connection_string(), "--update",
                       site_address("tools.html")});
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        EXPECT_EQ(product_pages_fetched(), c.product_pages);
        EXPECT_NE(outcome.err.find(c.summary), std::string::npos) << outcome.err;
        EXPECT_EQ(files_in_database(db), stored);
        EXPECT_EQ(files_of(folder), Files());
    }
}
