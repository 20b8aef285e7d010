// A password or a user name in the connection string never shows: the built program, given
// strings that libpq cannot read and good ones it cannot connect with, names the host and the
// database at most, on stderr, in the log (where a crontab line sends stderr too) and in the
// summary.

#include "support/harvest_fixture.h"
#include "support/pg_test_database.h"
#include "support/program_run.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class DatabaseSecretTest : public HarvestTest {
protected:
    DatabaseSecretTest() : HarvestTest(store_schema(), {20s, 20s}) {}

    // Everything the program wrote where a person or a crontab's log could read it.
    std::string shown(const ProgramOutcome& outcome) const
    {
        const fs::path log = working("harvester.log");
        return outcome.out + outcome.err + (fs::exists(log) ? read_file(log) : "");
    }

    PgTestDatabase db_;
    RefusingPort refusing_;
};

struct SecretCase {
    const char* name;
    std::string connection_string;
    std::string said; // a part of what the program says instead
};

} // namespace

TEST_F(DatabaseSecretTest, NoPartOfTheStringButHostAndDatabaseShows)
{
    const std::string server = db_.connection_string();
    const std::vector<SecretCase> cases = {
        {"a URI whose password does not decode", "postgresql://harvest:My%zzSecret@db.example/shop",
         "does not parse"},
        {"a URI whose password holds a quote and does not decode",
         "postgresql://harvest:My%22zz\"Secret%@db.example/shop", "does not parse"},
        {"key=value with a colon for the password's equals sign",
         "host=db.example dbname=shop password:My\"zz\"Secret", "does not parse"},
        {"key=value with an option named after the password",
         "host=db.example dbname=shop MySecret=1", "does not parse"},
        {"a good URI to a server that refuses",
         "postgresql://harvestSecret:MySecret@" + refusing_.host() + "/shop", "127.0.0.1"},
        {"a good key=value string to a server that refuses",
         "host=127.0.0.1 port=" + std::to_string(refusing_.port())
             + " dbname=shop user=harvestSecret password=MySecret",
         "127.0.0.1"},
        {"a good string with a user the server does not know",
         server + " user=harvestSecret password=MySecret", "does not exist"},
        {"a good string with a setting libpq refuses",
         server + " sslmode=MySecret password=MySecret", "sslmode"},
    };
    for (const SecretCase& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove(working("harvester.log"));
        for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
                 {"-C", work_.string(), "--database", row.connection_string,
                  site_address("tools.html")},
                 {"--init", "-C", work_.string(), "--database", row.connection_string}}) {
            SCOPED_TRACE(arguments.front());
            const ProgramOutcome outcome =
                run_program(HARVESTER_PROGRAM, arguments, log_folder_.path());
            EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
            const std::string text = shown(outcome);
            EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
            EXPECT_EQ(text.find("zz"), std::string::npos) << text;
            EXPECT_NE(outcome.err.find(row.said), std::string::npos) << outcome.err;
        }
    }
}

TEST_F(DatabaseSecretTest, TheStringFromTheEnvironmentNeverShowsEither)
{
    ScopedEnvironment variable;
    variable.set("HARVESTER_DATABASE", "postgresql://harvest:My%zzSecret@db.example/shop");
    const ProgramOutcome outcome =
        run_program(HARVESTER_PROGRAM, {"-C", work_.string(), site_address("tools.html")},
                    log_folder_.path());
    EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
    const std::string text = shown(outcome);
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
    EXPECT_NE(outcome.err.find("does not parse"), std::string::npos) << outcome.err;
}
