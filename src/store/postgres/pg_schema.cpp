#include "store/postgres/pg_schema.h"

#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_journal_tables.h"
#include "store/postgres/pg_schema_sql.h"
#include "store/postgres/pg_store.h"

#include <utility>

namespace harvester {

std::vector<std::string> prepare_database(const std::string& connection_string)
{
    PgConnection db;
    db.open(connection_string);
    require_utf8_database(db);
    // Under the writers' lock, so that two harvesters preparing one database at once do not
    // both find the table missing.
    begin_locked_transaction(db);
    std::vector<std::string> made;
    const PgResult found =
        db.exec("SELECT to_regclass($1) IS NOT NULL", {PgParameter::text(PgStore::table)});
    if (value_text(found.get(), 0, 0) != "t") {
        db.exec_script(built_in_pg_schema);
        made.push_back(std::string("table ") + PgStore::table);
    }
    for (std::string& table : make_missing_journal_tables(db))
        made.push_back(std::move(table));
    db.exec("COMMIT");
    return made;
}

} // namespace harvester
