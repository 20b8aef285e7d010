/*
 * Creates a uniquely named database on the shared server through a short-lived administrative
 * connection to "postgres", keeps one connection of its own to it for the tests' statements and
 * queries, and drops it by force when the object goes. The methods that watch connections look
 * them up in pg_stat_activity by the application name that named_connection appends to the
 * connection string. rows and value hand back every result as text, with SQL null as a
 * default-constructed Value.
 */
#include "support/pg_test_database.h"

#include "store/postgres/pg_handles.h"
#include "support/postgres_server.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace harvester::testing {

namespace {

using namespace std::chrono_literals;

// With the process id, gives each object a name no other has made, e.g. test_4211_1 and then
// test_4211_2 in process 4211.
std::atomic<int> databases_made{0};

constexpr auto connection_end_limit = 30s;
constexpr auto poll_interval = 10ms;

// A connection of its own just for `sql`, closed on return; a database cannot be created or
// dropped over a connection to itself.
void exec_on(const std::string& database, const std::string& sql)
{
    PgConnection admin;
    admin.open(shared_postgres_server().connection_string(database));
    admin.exec_script(sql);
}

} // namespace

PgTestDatabase::PgTestDatabase(const std::string& encoding)
    : name_("test_" + std::to_string(::getpid()) + "_" + std::to_string(++databases_made)),
      db_(std::make_unique<PgConnection>())
{
    // template0 takes any encoding.
    exec_on("postgres",
            "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING '" + encoding + "'");
    connection_string_ = shared_postgres_server().connection_string(name_);
    db_->open(connection_string_);
}

PgTestDatabase::~PgTestDatabase()
{
    // The tests' own connection to the database is closed before the drop.
    db_.reset();
    // A failed drop is swallowed, as a destructor must not throw.
    try {
        // Also when a store of the test still holds a connection.
        exec_on("postgres", "DROP DATABASE " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
    }
}

std::string PgTestDatabase::named_connection(const std::string& application_name) const
{
    return connection_string_ + " application_name=" + application_name;
}

bool PgTestDatabase::connections_gone(const std::string& application_name)
{
    const auto deadline = std::chrono::steady_clock::now() + connection_end_limit;
    while (true) {
        const PgResult left =
            db_->exec("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1",
                      {PgParameter::text(application_name)});
        // count(*) comes back as text, so no connection left reads as "0".
        if (value_text(left.get(), 0, 0) == "0")
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Polled every 10 ms, for at most 30 s.
        std::this_thread::sleep_for(poll_interval);
    }
}

bool PgTestDatabase::end_connections(const std::string& application_name)
{
    // pg_terminate_backend only signals each server process to end, hence the wait that follows.
    db_->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1",
              {PgParameter::text(application_name)});
    return connections_gone(application_name);
}

void PgTestDatabase::exec(const std::string& sql)
{
    db_->exec_script(sql);
}

std::vector<Row> PgTestDatabase::rows(const std::string& sql)
{
    const PgResult result = db_->exec(sql);
    std::vector<Row> all;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        Row values;
        for (int column = 0; column < PQnfields(result.get()); ++column)
            values.push_back(value_is_null(result.get(), row, column)
                                 ? Value()
                                 : Value(value_text(result.get(), row, column)));
        all.push_back(std::move(values));
    }
    return all;
}

Value PgTestDatabase::value(const std::string& sql)
{
    const std::vector<Row> all = rows(sql);
    if (all.empty() || all.front().empty())
        throw std::runtime_error("no value from: " + sql);
    return all.front().front();
}

} // namespace harvester::testing
