#include "store/sqlite/database_recovery.h"

#include "store/sqlite/product_store.h"
#include "store/sqlite/sqlite_handles.h"

namespace harvester {

namespace {

// Reading the schema's version takes the shared lock, where SQLite looks for a hot journal and
// plays it back when it can write. Gives SQLite's primary result code.
int read_schema_version(Connection& db)
{
    sqlite3_busy_timeout(db.get(), static_cast<int>(ProductStore::default_busy_timeout.count()));
    int result = SQLITE_OK;
    db.first_text("PRAGMA main.schema_version", result);
    return result & 0xff;
}

} // namespace

bool needs_recovery(const std::string& database)
{
    Connection db;
    db.open_for_reading(database);
    const int result = read_schema_version(db);
    if (result == SQLITE_READONLY)
        return true;
    if (result != SQLITE_OK)
        db.fail();
    return false;
}

void recover_database(const std::string& database)
{
    Connection db;
    db.open(database);
    if (read_schema_version(db) != SQLITE_OK)
        db.fail();
}

} // namespace harvester
