#pragma once

#include "support/test_database.h"

#include <memory>
#include <string>
#include <vector>

namespace harvester {
class PgConnection;
}

namespace harvester::testing {

// A fresh database on the test binary's shared PostgreSQL server, dropped with everything in it
// when the object goes, and a connection of the tests' own to it, beside the store: it makes
// the tables the store is tried on and looks at what the store left.
class PgTestDatabase {
public:
    // A database that keeps its texts in `encoding`.
    explicit PgTestDatabase(const std::string& encoding = "UTF8");
    ~PgTestDatabase();
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;

    // What a store connects with.
    const std::string& connection_string() const { return connection_string_; }
    // The same, for connections named `application_name`, so that a test can find them.
    std::string named_connection(const std::string& application_name) const;

    // Waits, a bounded time, until no connection named `application_name` is left; false when
    // one stays.
    bool connections_gone(const std::string& application_name);
    // Ends the connections named `application_name` from the server's side, as an
    // administrator or a lost network does, and waits for them to go; false when one stays.
    bool end_connections(const std::string& application_name);

    // Runs statements without results; throws with the server's message on failure.
    void exec(const std::string& sql);
    // Every row of a query, each value as its text.
    std::vector<Row> rows(const std::string& sql);
    Value value(const std::string& sql);

private:
    std::string name_;
    std::string connection_string_;
    std::unique_ptr<PgConnection> db_;
};

} // namespace harvester::testing
