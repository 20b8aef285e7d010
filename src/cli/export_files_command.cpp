/*
 * Runs --export-files. Without a named shared database it refuses with the usage-error status.
 * Otherwise export_pg_record_files writes the files and the count it returns is reported on `out`.
 * Any std::exception becomes exit code 1, with its message on `err`.
 */
#include "cli/export_files_command.h"

#include "cli/command_line.h"
#include "cli/terminal_host.h"
#include "store/postgres/pg_record_files.h"

#include <exception>

namespace harvester {

int run_export_files(ExportRows rows, const std::string& database, std::FILE* out, std::FILE* err)
{
    if (database.empty()) {
        write_text(err, "harvester: --export-files writes out the files of a shared database "
                        "(--database URL or HARVESTER_DATABASE); a harvest into zevaro.mdb keeps "
                        "its page copies and pictures in html/ and images/ of its working folder "
                        "already\n");
        return usage_error_status;
    }
    try {
        const std::int64_t written = export_pg_record_files(database, rows);
        // Only a count of exactly 1 takes the singular, so 1 gives "Wrote 1 file", while 0 and 2
        // give "files".
        write_text(out, "Wrote " + std::to_string(written) + (written == 1 ? " file" : " files")
                            + " into html/ and images/\n");
    } catch (const std::exception& failure) {
        write_failure(err, failure);
        return 1;
    }
    return 0;
}

} // namespace harvester
