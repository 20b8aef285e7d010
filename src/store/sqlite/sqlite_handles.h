#pragma once

#include <sqlite3.h>

#include <string>

namespace harvester {

// A prepared statement, finalized when the object goes.
class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(Statement&& other) noexcept : statement_(other.statement_)
    {
        other.statement_ = nullptr;
    }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return statement_; }
    explicit operator bool() const { return statement_ != nullptr; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Resets a statement and drops its bindings when a step is over, also after a failure, so that
// no read transaction stays open between calls and no binding outlives the texts it points to.
class StatementUse {
public:
    explicit StatementUse(const Statement& statement) : statement_(statement.get()) {}
    ~StatementUse()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* statement_;
};

// One connection to an existing database file. Every failure carries SQLite's own message.
class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the file for reading and writing; never creates it.
    void open(const std::string& path);
    // Opens the file for reading only, so that nothing done on it can change what is stored.
    void open_for_reading(const std::string& path);
    // Statements must be finalized first.
    void close();
    bool is_open() const { return db_ != nullptr; }
    sqlite3* get() const { return db_; }

    Statement prepare(const std::string& sql);
    // Runs a statement that takes no parameters and gives its first row's first value as text
    // ("" for no row); the result code comes back in `result`.
    std::string first_text(const std::string& sql, int& result);

    // Fails with the message of the connection's last error.
    [[noreturn]] void fail() const;

private:
    void open_with(const std::string& path, int flags);

    sqlite3* db_ = nullptr;
};

// An immediate write transaction, rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& db_;
    bool open_ = true;
};

} // namespace harvester
