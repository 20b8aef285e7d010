/*
 * Runs --export by choosing the table from the connection string (zevaro.mdb's when it is empty,
 * the shared PostgreSQL one otherwise) and passing each exported piece to a sink. The sink writes
 * either straight to `out` or into an OutputFile that is renamed into place at the end. Any
 * std::exception thrown while exporting or writing becomes exit code 1, with its message on `err`.
 */
#include "cli/export_command.h"

#include "cli/output_file.h"
#include "cli/terminal_host.h"
#include "store/postgres/pg_table_export.h"
#include "store/sqlite/product_store.h"
#include "text/failure.h"

#include <cerrno>
#include <exception>

namespace harvester {

namespace {

// The table of the shared database, or of zevaro.mdb.
void export_from(const std::string& database, const ExportRequest& request, const ExportSink& write)
{
    // An empty connection string means no shared database, so the table is read from
    // ProductStore::default_database.
    if (database.empty())
        export_table(ProductStore::default_database, request, write);
    else
        export_pg_table(database, request, write);
}

} // namespace

int run_export(const ExportRequest& request, const std::string& database,
               const std::string& output_file, std::FILE* out, std::FILE* err)
{
    try {
        if (output_file.empty()) {
            export_from(database, request, [&](const std::string& piece) {
                write_all(out, "standard output", piece);
            });
            // Pieces may still sit in the stream's buffer, so a failed write can first show up at
            // the flush, with errno naming the cause.
            if (std::fflush(out) != 0)
                fail_writing("standard output", errno);
            return 0;
        }
        // If export_from or finish throws, the OutputFile destructor removes the partial file, so
        // an earlier file at output_file keeps its old contents.
        OutputFile file(output_file);
        export_from(database, request, [&](const std::string& piece) {
            write_all(file.stream(), file.path(), piece);
        });
        file.finish();
    } catch (const std::exception& failure) {
        write_failure(err, failure);
        return 1;
    }
    return 0;
}

} // namespace harvester
