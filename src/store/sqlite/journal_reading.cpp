#include "store/sqlite/journal_reading.h"

#include "store/file_damage.h"
#include "store/file_names.h"
#include "store/record_files.h"
#include "store/sqlite/journal_tables.h"
#include "store/sqlite/product_store.h"
#include "store/sqlite/sqlite_handles.h"
#include "store/sqlite/table_columns.h"

#include <algorithm>
#include <array>
#include <utility>

namespace harvester {

namespace {

// The note of columns `column` (size) and `column` + 1 (digest); none for NULL.
std::optional<FileNote> column_note(const Statement& statement, int column)
{
    if (sqlite3_column_type(statement.get(), column) == SQLITE_NULL)
        return std::nullopt;
    const unsigned char* sha = sqlite3_column_text(statement.get(), column + 1);
    return FileNote{sqlite3_column_int64(statement.get(), column),
                    sha != nullptr ? reinterpret_cast<const char*>(sha) : ""};
}

// Whether the entries name what was wrong with their fetches, which a journal made before that
// note lacks.
bool journal_keeps_faults(Connection& db)
{
    const std::vector<TableColumn> columns = read_table_columns(db, "harvester_run_records");
    return std::any_of(columns.begin(), columns.end(),
                       [](const TableColumn& c) { return c.name == "picture_fault"; });
}

// The latest entry of each number that has notes, in the order they were written: its number,
// its notes, whether it notes its record incomplete (what goes between head and tail) and the
// address of its run.
constexpr const char* latest_entries_head =
    "SELECT e.number, e.page_size, e.page_sha256, e.picture_size, e.picture_sha256, ";
constexpr const char* latest_entries_tail =
    ", r.address FROM harvester_run_records AS e LEFT JOIN harvester_runs AS r ON r.id = e.run "
    "WHERE e.rowid IN (SELECT max(rowid) FROM harvester_run_records GROUP BY number) "
    "AND (e.page_size IS NOT NULL OR e.picture_size IS NOT NULL) ORDER BY e.rowid";
// A fault is NULL for a fetch that came whole.
constexpr const char* incomplete_entry =
    "(e.page_fault IS NOT NULL OR e.picture_fault IS NOT NULL)";

// The run, or the batch, of the latest record entry that has one: the entries are appended in
// the order their records were stored.
constexpr const char* latest_run =
    "SELECT run FROM harvester_run_records ORDER BY rowid DESC LIMIT 1";
constexpr const char* latest_batch =
    "SELECT r.batch FROM harvester_run_records AS e JOIN harvester_runs AS r ON r.id = e.run "
    "WHERE r.batch IS NOT NULL ORDER BY e.rowid DESC LIMIT 1";
constexpr const char* numbers_of_run =
    "SELECT number FROM harvester_run_records WHERE run = ?1 ORDER BY rowid";
constexpr const char* numbers_of_batch =
    "SELECT number FROM harvester_run_records WHERE run IN "
    "(SELECT id FROM harvester_runs WHERE batch = ?1) ORDER BY rowid";

} // namespace

std::optional<std::vector<std::int32_t>> numbers_stored_in(Connection& db, JournalScope scope)
{
    if (!journal_tables_in(db))
        return std::nullopt;
    const bool run_scope = scope == JournalScope::last_run;
    std::int64_t id = 0;
    {
        const Statement query = db.prepare(run_scope ? latest_run : latest_batch);
        const StatementUse use(query);
        if (!first_row(db, query))
            return std::nullopt;
        id = sqlite3_column_int64(query.get(), 0);
    }
    const Statement query = db.prepare(run_scope ? numbers_of_run : numbers_of_batch);
    sqlite3_bind_int64(query.get(), 1, id);
    const StatementUse use(query);
    std::vector<std::int32_t> numbers;
    int result;
    while ((result = sqlite3_step(query.get())) == SQLITE_ROW)
        numbers.push_back(sqlite3_column_int(query.get(), 0));
    if (result != SQLITE_DONE)
        db.fail();
    return numbers;
}

FilesCheck check_journaled_files(const std::string& database)
{
    FilesCheck check;
    Connection db;
    db.open_for_reading(database);
    // A harvest that commits in rollback-journal mode holds the file for a moment.
    sqlite3_busy_timeout(db.get(), static_cast<int>(ProductStore::default_busy_timeout.count()));
    if (!journal_keeps_notes(db))
        return check;
    // A number stored again (after the table was emptied) names the files of its latest entry.
    const Statement query =
        db.prepare(std::string(latest_entries_head)
                   + (journal_keeps_faults(db) ? incomplete_entry : "0") + latest_entries_tail);
    const StatementUse use(query);
    int result;
    while ((result = sqlite3_step(query.get())) == SQLITE_ROW) {
        ++check.records;
        const std::int32_t number = sqlite3_column_int(query.get(), 0);
        const bool incomplete = sqlite3_column_int(query.get(), 5) != 0;
        const std::array<std::pair<ByteString, std::optional<FileNote>>, 2> files = {{
            {page_copy_path(number), column_note(query, 1)},
            {image_path(number), column_note(query, 3)},
        }};
        for (const auto& [path, noted] : files) {
            if (!noted)
                continue;
            std::string what = file_damage(path, *noted);
            if (!what.empty())
                check.damaged.push_back(
                    {number, path, std::move(what), incomplete, column_bytes(query, 6)});
        }
    }
    if (result != SQLITE_DONE)
        db.fail();
    return check;
}

} // namespace harvester
