/*
 * Wraps SQLite's connection, statement and transaction handles so that each failure to open,
 * prepare or commit becomes a Failure carrying SQLite's own message. Connection owns the sqlite3
 * handle; Statement owns a prepared statement made from it, and Transaction brackets writes on it
 * with BEGIN IMMEDIATE and COMMIT, rolling back on destruction unless committed.
 */
#include "store/sqlite/sqlite_handles.h"

#include "text/failure.h"

#include <filesystem>
#include <system_error>

namespace harvester {

namespace {

// Which file could not be opened, and what makes it when it is missing.
std::string open_failure_detail(const std::string& path)
{
    // If the path cannot be made absolute, the message names it as given.
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error)
        full = path;
    std::string detail = "the database " + full.string() + " could not be opened";
    // The error-code overload of exists returns false when the check itself fails, so the --init
    // hint is added then too.
    if (!std::filesystem::exists(full, error))
        detail += ": the folder has no such file; harvester --init prepares it";
    return detail;
}

} // namespace

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Guards self-move, which would otherwise finalize the statement it keeps.
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = other.statement_;
        other.statement_ = nullptr;
    }
    return *this;
}

void Connection::open(const std::string& path)
{
    open_with(path, SQLITE_OPEN_READWRITE);
    // SQLite quietly falls back to reading only when the file is write-protected; the store
    // must be able to write, so that counts as a failure to open.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        close();
        throw Failure(sqlite3_errstr(SQLITE_READONLY));
    }
}

void Connection::open_for_reading(const std::string& path)
{
    open_with(path, SQLITE_OPEN_READONLY);
}

void Connection::open_with(const std::string& path, int flags)
{
    // Closing first lets a Connection be reopened without leaking its earlier handle.
    close();
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (result != SQLITE_OK) {
        // sqlite3_open_v2 usually hands back a handle even on failure, holding the detailed
        // message; it is closed either way.
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
        sqlite3_close(db);
        throw Failure(message, 0, open_failure_detail(path));
    }
    db_ = db;
}

void Connection::close()
{
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Statement Connection::prepare(const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail();
    }
    return Statement(statement);
}

std::string Connection::first_text(const std::string& sql, int& result)
{
    sqlite3_stmt* raw = nullptr;
    result = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    // Owning the raw pointer finalizes it on every return, including the early one after a failed
    // prepare.
    const Statement statement(raw);
    if (result != SQLITE_OK)
        return "";
    std::string text;
    result = sqlite3_step(raw);
    if (result == SQLITE_ROW) {
        if (const unsigned char* value = sqlite3_column_text(raw, 0))
            text = reinterpret_cast<const char*>(value);
        // Stepping to the end lets an error on a later row show up in result instead of being
        // hidden by the first row's success.
        while (result == SQLITE_ROW)
            result = sqlite3_step(raw);
    }
    // With DONE mapped to OK, callers test only SQLITE_OK; a query with no row gives "" and
    // SQLITE_OK.
    if (result == SQLITE_DONE)
        result = SQLITE_OK;
    return text;
}

Transaction::Transaction(Connection& db) : db_(db)
{
    // IMMEDIATE takes the write lock at the start, so a busy database fails here rather than part
    // way through the writes.
    if (sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        db_.fail();
}

Transaction::~Transaction()
{
    if (open_)
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    if (sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        db_.fail();
    // Cleared only after COMMIT succeeds; if it fails, fail() throws and the destructor still
    // rolls back.
    open_ = false;
}

void Connection::fail() const
{
    throw Failure(sqlite3_errmsg(db_));
}

} // namespace harvester
