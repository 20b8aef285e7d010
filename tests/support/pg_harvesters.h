#pragma once

// The built program harvesting into one shared PostgreSQL database as child processes against
// the sample catalogue, each harvester in a working folder of its own: what the database holds
// afterwards, compared with one uninterrupted harvest into zevaro.mdb.

#include "support/harvest_fixture.h"
#include "support/pg_test_database.h"
#include "support/program_run.h"
#include "support/test_database.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace harvester::testing {

// A record as harvesters that number it anyhow store it: everything but its number and the
// picture's name, which follows the number.
using Content = std::tuple<std::string, std::string, std::string, std::string, bool, Value>;

class PgHarvestersTest : public HarvestTest {
protected:
    PgHarvestersTest();

    // A working folder of its own for harvester `i`.
    std::string folder_of(int i);
    std::filesystem::path output_folder(const std::string& name);
    // Each product page answers after `pause`.
    void slow_product_pages(std::chrono::milliseconds pause);

    // The categories harvested once into zevaro.mdb, as the database should hold them.
    std::multiset<Content> uninterrupted();
    std::multiset<Content> contents_in_database();
    std::size_t records_in_database();

    // No Number twice, and each picture named by its record's number.
    void expect_numbers_unique();
    // The records each commit stored hold consecutive numbers, whichever harvesters ran beside
    // it: those a run stored in one transaction.
    void expect_groups_consecutive();
    // The records of each run hold consecutive numbers: one harvester wrote alone.
    void expect_categories_consecutive();
    // How many commits stored the records of `address`'s runs.
    std::size_t commits_of(const std::string& address);

    // The arguments of a harvester in `folder` sharing the batch of the list.
    std::vector<std::string> shared(const std::string& folder);

    // Waits, a bounded time, until the table holds at least `count` records; false when it
    // does not.
    bool wait_for_records(std::size_t count);

    PgTestDatabase db_;
    std::vector<std::string> addresses_;
    std::string list_;

    static const std::vector<std::string> product_pages;
};

} // namespace harvester::testing
