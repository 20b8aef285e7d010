// --init --database on the command line: the built program prepares a shared PostgreSQL
// database, says what it made, and never shows the connection string.

#include "support/pg_test_database.h"
#include "support/program_run.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace harvester::testing;

TEST(DatabaseInit, MakesWhatIsMissingOnceAndNeverShowsTheConnectionString)
{
    PgTestDatabase db;
    TempFolder output;
    TempFolder working;
    const std::string folder = (working.path() / "catalogue").string();
    // A password in the string, which the server does not ask for here.
    const std::string url = db.connection_string() + " password=s3cret-word";
    const ProgramOutcome first =
        run_program(HARVESTER_PROGRAM, {"--init", "-C", folder, "--database", url}, output.path());
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.out.find("Made table zevaro_com_base\n"), std::string::npos) << first.out;
    EXPECT_EQ(db.value("SELECT count(*) FROM zevaro_com_base"), Value("0"));
    // The working folder gets the folders of the page copies and pictures, and no zevaro.mdb.
    EXPECT_NE(first.out.find("Made " + folder + "/html\n"), std::string::npos) << first.out;
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/images"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/zevaro.mdb"));

    const ProgramOutcome again =
        run_program(HARVESTER_PROGRAM, {"--init", "-C", folder, "--database", url}, output.path());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "Nothing to make: the database holds every table a harvest needs\n");

    // A database that cannot be reached fails with libpq's message, and the string stays
    // unshown there too.
    const std::string unreachable = url + " dbname=no_such_database";
    const ProgramOutcome failed =
        run_program(HARVESTER_PROGRAM, {"--init", "-C", folder, "--database", unreachable},
                    output.path());
    EXPECT_EQ(failed.exit_code, 1);
    for (const ProgramOutcome* outcome : {&first, &again, &failed}) {
        EXPECT_EQ(outcome->out.find("s3cret-word"), std::string::npos) << outcome->out;
        EXPECT_EQ(outcome->err.find("s3cret-word"), std::string::npos) << outcome->err;
    }
}
