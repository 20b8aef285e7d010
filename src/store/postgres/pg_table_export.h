#pragma once

#include "store/export_format.h"

#include <cstdint>
#include <optional>
#include <string>

namespace harvester {

class PgConnection;

// --export on a shared database: writes its product table as zevaro.mdb's export writes the
// same records, byte for byte: the columns the table has but the one that keeps the order of
// appending, under the names zevaro.mdb's table gives them, its rows in the order they were
// appended, or only those of the last run or batch of its journal. Reads one snapshot, in a
// read-only transaction that holds no harvest up, a step of rows at a time. Fails with the
// server's message, and when the journal holds no run (or batch) for a limited export. Gives
// the number of rows written.
std::int64_t export_pg_table(const std::string& connection_string, const ExportRequest& request,
                             const ExportSink& write);

// The run, or the batch, of the journal's latest record entry that has one: what --run last
// and --batch last take. None where the journal holds none.
std::optional<std::int64_t> latest_pg_scope(PgConnection& db, ExportRows rows);

} // namespace harvester
