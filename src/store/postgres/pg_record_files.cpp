/*
 * Keeps each record's page copy and picture as bytea in harvester_record_files and writes them
 * back out to files. A record's files are stored either by direct statements in the caller's
 * transaction or as one upsert statement for a pipeline. In both cases a file that is not on disk
 * is stored as NULL. The table is made, where missing, under the journal tables' lock. The export
 * reads the rows through a cursor in one read-only snapshot and writes each file under a temporary
 * name, then renames it into place.
 */
#include "store/postgres/pg_record_files.h"

#include "store/file_names.h"
#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_journal_tables.h"
#include "store/postgres/pg_pipeline.h"
#include "store/postgres/pg_table_export.h"
#include "text/failure.h"
#include "text/line_list.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace harvester {

namespace {

// A few records' files at a time: pictures and pages are up to --max-size each.
constexpr int records_per_step = 4;

// The bytes of a waiting file; NULL where none is left.
PgParameter waiting_bytes(const ByteString& path)
{
    // An empty path or a file no longer on disk gives NULL rather than a failure, so a record
    // without that file stores no bytes.
    if (path.empty() || ::access(path.c_str(), F_OK) != 0)
        return PgParameter::null_bytes();
    return PgParameter::bytes(LineList::file_bytes(path));
}

[[noreturn]] void fail_on(const char* action, const std::string& path, int error)
{
    throw Failure("Cannot " + std::string(action) + " file \"" + absolute_path(path) + "\". "
                  + system_error_text(error));
}

// Writes `bytes` to `path` through a name of its own beside it, so that a file of the folder is
// never seen half written.
void write_whole(const std::string& path, const std::string& bytes)
{
    // With no slash, rfind gives npos and slash + 1 wraps to 0, so "5.htm" becomes
    // ".export-5.htm". "html/5.htm" becomes "html/.export-5.htm", which is in the same folder, so
    // the rename below stays on one filesystem.
    const std::size_t slash = path.rfind('/');
    const std::string written = path.substr(0, slash + 1) + ".export-" + path.substr(slash + 1);
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        fail_on("create", written, errno);
    std::size_t at = 0;
    while (at < bytes.size()) {
        // A short write only moves `at` on, and the loop writes the rest. A write interrupted by a
        // signal is tried again.
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(written.c_str());
            fail_on("write", written, error);
        }
        at += static_cast<std::size_t>(n);
    }
    // close() can report a write error that was delayed, so it is treated as a failed write and
    // the partial file is removed.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(written.c_str());
        fail_on("write", written, error);
    }
    // rename() replaces an existing file of that name in one step, so a reader sees either the old
    // file or the whole new one.
    if (::rename(written.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(written.c_str());
        fail_on("name", written, error);
    }
}

} // namespace

// The upsert replaces both columns of an existing row, so a number stored again drops the files it
// had before.
PgStatement pg_record_files_statement(std::int32_t number, const WaitingFiles& files)
{
    return {"INSERT INTO harvester_record_files (number, page_copy, picture) VALUES ($1, $2, $3) "
            "ON CONFLICT (number) DO UPDATE SET page_copy = EXCLUDED.page_copy, picture = "
            "EXCLUDED.picture",
            {PgParameter::integer(number), waiting_bytes(files.page_copy),
             waiting_bytes(files.picture)}};
}

void store_pg_record_files(PgConnection& db, std::int32_t number, const WaitingFiles& files)
{
    // When a file is kept, only the other column is updated, and when both are kept, nothing is
    // written. An UPDATE finds no row where the number has none yet.
    if (files.page_copy_kept || files.picture_kept) {
        // A refresh found these as they were: the row keeps them.
        if (!files.page_copy_kept)
            db.exec("UPDATE harvester_record_files SET page_copy = $2 WHERE number = $1",
                    {PgParameter::integer(number), waiting_bytes(files.page_copy)});
        if (!files.picture_kept)
            db.exec("UPDATE harvester_record_files SET picture = $2 WHERE number = $1",
                    {PgParameter::integer(number), waiting_bytes(files.picture)});
        return;
    }
    const PgStatement statement = pg_record_files_statement(number, files);
    db.exec(statement.sql, statement.parameters);
}

bool pg_record_files_exist(PgConnection& db)
{
    // to_regclass gives NULL for a table that does not exist. The boolean comes back as the text
    // "t" or "f".
    const PgResult found =
        db.exec("SELECT to_regclass($1) IS NOT NULL", {PgParameter::text(pg_record_files_table)});
    return value_text(found.get(), 0, 0) == "t";
}

void add_missing_pg_record_files(PgConnection& db)
{
    // The first check takes no lock in the common case. The second check, under the lock, covers
    // another harvester making the table in between.
    if (pg_record_files_exist(db))
        return;
    db.exec("BEGIN");
    try {
        lock_journal_tables(db);
        if (!pg_record_files_exist(db))
            db.exec_script(pg_record_files_statements);
        db.exec("COMMIT");
    } catch (...) {
        // The rollback goes through libpq directly and its result is dropped, so the exception
        // rethrown is the one that caused the rollback.
        if (db.is_open())
            PgResult(PQexec(db.get(), "ROLLBACK"));
        throw;
    }
}

std::int64_t export_pg_record_files(const std::string& connection_string, ExportRows rows)
{
    PgConnection db;
    db.open(connection_string);
    // One snapshot: the files of the records committed when it began.
    db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (!pg_record_files_exist(db))
        throw Failure(std::string("The database holds no page copies nor pictures: no table ")
                      + pg_record_files_table);
    std::string where;
    if (rows != ExportRows::all) {
        const bool run = rows == ExportRows::last_run;
        const std::optional<std::int64_t> latest = latest_pg_scope(db, rows);
        if (!latest)
            throw Failure(std::string("The journal of the database holds no ")
                          + (run ? "run" : "batch") + " that stored a record");
        where = std::string(" WHERE number IN (SELECT number FROM harvester_run_records WHERE ")
                + (run ? "run = " : "run IN (SELECT id FROM harvester_runs WHERE batch = ")
                + std::to_string(*latest) + (run ? ")" : "))");
    }
    std::filesystem::create_directories("html");
    std::filesystem::create_directories("images");
    // The cursor lives only inside the transaction opened above. Fetching a few rows at a time
    // keeps at most four records' bytes in memory.
    db.exec("DECLARE record_files NO SCROLL CURSOR FOR SELECT number, page_copy, picture FROM "
            "harvester_record_files"
            + where + " ORDER BY number");
    // This counts files, not records: a record with both a page copy and a picture adds 2.
    std::int64_t written = 0;
    for (;;) {
        const PgResult step =
            db.exec("FETCH " + std::to_string(records_per_step) + " FROM record_files");
        const int count = PQntuples(step.get());
        for (int row = 0; row < count; ++row) {
            const std::int32_t number = std::stoi(value_text(step.get(), row, 0));
            if (!value_is_null(step.get(), row, 1)) {
                write_whole(page_copy_path(number), value_bytes(step.get(), row, 1));
                ++written;
            }
            if (!value_is_null(step.get(), row, 2)) {
                write_whole(image_path(number), value_bytes(step.get(), row, 2));
                ++written;
            }
        }
        // A short fetch means the cursor is used up. With 8 rows, the fetches return 4, then 4,
        // then 0, and the loop stops there.
        if (count < records_per_step)
            break;
    }
    // The commit ends the snapshot, and the cursor closes with it.
    db.exec("COMMIT");
    return written;
}

} // namespace harvester
