#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace harvester::testing {

// One value of a result row: its text (UTF-8 as stored), or no value for NULL.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

// A plain SQLite connection of the tests' own, beside the store: it makes the schemas the
// store is tried on and looks at what the store left in the file.
class TestDatabase {
public:
    // Creates the file when it does not exist.
    explicit TestDatabase(const std::filesystem::path& path);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Runs statements without results; throws with SQLite's message on failure.
    void exec(const std::string& sql);
    // Every row of a query.
    std::vector<Row> rows(const std::string& sql);
    // The first value of the first row of a query.
    Value value(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
};

// The table the README's run command makes: Number, six texts, the page text.
extern const char* const standard_schema;

// The statements of the store's own schema file, src/store/sqlite/schema.sql, which that command
// runs.
std::string store_schema();

} // namespace harvester::testing
