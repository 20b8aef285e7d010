#pragma once

#include "store/postgres/pg_secret_scrub.h"

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace harvester {

struct PgConnectionDeleter {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct PgResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgConnectionHandle = std::unique_ptr<PGconn, PgConnectionDeleter>;
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// One bound parameter of a statement. Texts go in binary form, so that their length is sent
// with them and no byte of them is taken for the end of the text.
struct PgParameter {
    Oid type = 0; // 0 lets the server infer it from where the parameter stands
    std::optional<std::string> value;
    bool binary = false;

    // A UTF-8 text, as the type text.
    static PgParameter text(std::string utf8);
    static PgParameter null_text();
    static PgParameter integer(std::int32_t value);
    static PgParameter big_integer(std::int64_t value);
    // Any bytes, as the type bytea.
    static PgParameter bytes(std::string bytes);
    static PgParameter null_bytes();
};

// One connection to a PostgreSQL database. Every failure carries libpq's message, or the
// server's where it gave one, with no part of the connection string in it but the host and the
// database's name.
class PgConnection {
public:
    PgConnection() = default;
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects with a libpq connection string or postgresql:// address, speaking UTF-8 with the
    // server whatever the address says. The server's notices are not printed.
    void open(const std::string& connection_string);
    void close() { connection_.reset(); }
    // True while the connection is open and has not broken.
    bool is_open() const;
    PGconn* get() const { return connection_.get(); }

    // Runs one statement with its parameters bound and gives its result; fails unless the
    // statement succeeded.
    PgResult exec(const std::string& sql, const std::vector<PgParameter>& parameters = {});
    // Runs statements without parameters, one or several separated by semicolons.
    void exec_script(const std::string& sql);

    // name as an SQL identifier, in double quotes, as libpq quotes it for this connection.
    std::string identifier(const std::string& name) const;

    // Fails with the message of `result`, or of the connection when there is none.
    [[noreturn]] void fail(const PGresult* result = nullptr) const;

private:
    PgConnectionHandle connection_;
    SecretScrub scrub_;
};

// Fails unless the database keeps its texts in UTF-8: only there every character the store
// sends (Windows-1251's, and U+0098 for its unassigned byte) is kept and counted as one.
void require_utf8_database(const PgConnection& db);

// A result's value as text; empty for NULL.
std::string value_text(const PGresult* result, int row, int column);
bool value_is_null(const PGresult* result, int row, int column);
// A bytea value's bytes; empty for NULL.
std::string value_bytes(const PGresult* result, int row, int column);

} // namespace harvester
