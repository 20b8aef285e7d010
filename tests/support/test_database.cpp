/*
 * Wraps a plain SQLite connection for tests: it opens or creates a file, runs statements, and
 * reads query results as rows of optional strings. value builds on rows. Every failure raises
 * std::runtime_error with SQLite's message and, for statements, the SQL text.
 */
#include "support/test_database.h"

#include "support/sample_catalogue.h"
#include "support/temp_folder.h"

#include <sqlite3.h>

#include <stdexcept>

namespace harvester::testing {

const char* const standard_schema =
    "CREATE TABLE zevaro_com_base (Number INTEGER, Category VARCHAR(255), Maker VARCHAR(255), "
    "Name VARCHAR(255), ImageFile VARCHAR(255), Summary VARCHAR(255), PageText TEXT);";

std::string store_schema()
{
    // Read from the source tree at run time, so the tests use the store's current schema file.
    return read_file(source_dir() / "src" / "store" / "sqlite" / "schema.sql");
}

TestDatabase::TestDatabase(const std::filesystem::path& path)
{
    // sqlite3_open can hand back a handle even when it fails; the message is copied out of it
    // before the close frees it.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw std::runtime_error(message);
    }
}

TestDatabase::~TestDatabase()
{
    sqlite3_close(db_);
}

void TestDatabase::exec(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Prefers the message sqlite3_exec allocated and falls back to the connection's;
        // sqlite3_free accepts a null pointer.
        const std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw std::runtime_error(message + " in: " + sql);
    }
}

std::vector<Row> TestDatabase::rows(const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    std::vector<Row> result;
    int step;
    // Each value is read as text, so SQLite converts numbers: an INTEGER 12 comes back as "12".
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            // The type is checked first so that NULL becomes nullopt and stays distinct from an
            // empty text.
            if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
                row.emplace_back();
                continue;
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            // The length comes from sqlite3_column_bytes, so text holding NUL bytes keeps its full
            // length.
            row.emplace_back(
                std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))));
        }
        result.push_back(std::move(row));
    }
    // The message is copied before finalize; any step result other than SQLITE_DONE is an error,
    // even after rows have come.
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        throw std::runtime_error(message + " in: " + sql);
    return result;
}

Value TestDatabase::value(const std::string& sql)
{
    const std::vector<Row> result = rows(sql);
    // An empty result and a row without columns both throw; a NULL first value comes back as
    // nullopt.
    if (result.empty() || result.front().empty())
        throw std::runtime_error("no value from: " + sql);
    return result.front().front();
}

} // namespace harvester::testing
