#pragma once

#include <string>
#include <vector>

namespace harvester {

// Makes in the database of `connection_string` what a harvest into it needs where it is
// missing: the product table of the built-in schema, and the tables of the run journal and of
// shared batches (store/pg_journal_tables.h). Nothing that exists is changed, also when
// it differs from the schema. Gives the names of what it made; fails with the server's message
// and then makes nothing.
std::vector<std::string> prepare_database(const std::string& connection_string);

} // namespace harvester
