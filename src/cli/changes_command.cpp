/*
 * Reads the history lines from the local store's default database when no connection string is
 * given, or from the shared database through the Postgres reader otherwise. It then writes the
 * report's head and one formatted line per change to standard output or to an OutputFile, which is
 * finished only after every line is written. Any exception raised on the way becomes a message on
 * err and exit code 1.
 */
#include "cli/changes_command.h"

#include "cli/output_file.h"
#include "cli/terminal_host.h"
#include "store/postgres/pg_change_report.h"
#include "store/sqlite/change_notes.h"
#include "store/sqlite/product_store.h"

#include <cerrno>
#include <exception>
#include <vector>

namespace harvester {

namespace {

std::vector<ChangeLine> lines_of(const std::string& database, const ChangeRange& range)
{
    // An empty connection string is what selects the local file; any other text is handed to the
    // Postgres reader as it is.
    if (database.empty())
        return read_change_lines(ProductStore::default_database, range);
    return read_pg_change_lines(database, range);
}

void write_report(const ChangesRequest& request, const std::vector<ChangeLine>& lines,
                  std::FILE* stream, const std::string& name)
{
    const ChangeReport report(request);
    write_all(stream, name, report.head());
    for (const ChangeLine& line : lines)
        write_all(stream, name, report.line(line));
}

} // namespace

int run_changes(const ChangesRequest& request, const std::string& database,
                const std::string& output_file, std::FILE* out, std::FILE* err)
{
    try {
        // All lines are read before anything is written, so a failure while reading leaves
        // standard output untouched and creates no output file.
        const std::vector<ChangeLine> lines = lines_of(database, request.range);
        if (output_file.empty()) {
            write_report(request, lines, out, "standard output");
            // Buffered writes can fail only at the flush, so the flush result is checked before 0
            // is returned.
            if (std::fflush(out) != 0)
                fail_writing("standard output", errno);
            return 0;
        }
        OutputFile file(output_file);
        write_report(request, lines, file.stream(), file.path());
        // Only after every line has been written is the file finished, the step that makes it
        // appear.
        file.finish();
    } catch (const std::exception& failure) {
        write_failure(err, failure);
        return 1;
    }
    return 0;
}

} // namespace harvester
