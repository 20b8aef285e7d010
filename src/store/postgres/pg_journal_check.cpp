#include "store/postgres/pg_journal_check.h"

#include "store/file_damage.h"
#include "store/file_names.h"
#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_journal_tables.h"
#include "store/postgres/pg_record_files.h"

#include <array>
#include <optional>
#include <utility>

namespace harvester {

namespace {

// The note of columns `column` (size) and `column` + 1 (digest); none for NULL.
std::optional<FileNote> column_note(const PGresult* result, int row, int column)
{
    if (value_is_null(result, row, column))
        return std::nullopt;
    return FileNote{std::stoll(value_text(result, row, column)),
                    value_text(result, row, column + 1)};
}

} // namespace

FilesCheck check_pg_journaled_files(const std::string& connection_string)
{
    FilesCheck check;
    PgConnection db;
    db.open(connection_string);
    if (!journal_tables_exist(db))
        return check;
    // The files the database keeps, their sizes and digests worked out by the server; a database
    // of an earlier version, whose harvests left the files in their folders, has none.
    const bool kept = pg_record_files_exist(db);
    const std::string kept_notes =
        kept ? ", octet_length(f.page_copy), encode(sha256(f.page_copy), 'hex'), "
               "octet_length(f.picture), encode(sha256(f.picture), 'hex')"
             : "";
    const std::string kept_join =
        kept ? " LEFT JOIN harvester_record_files f ON f.number = r.number" : "";
    // A number stored again (after the table was emptied) names the files of its latest entry.
    const PgResult entries = db.exec(
        "SELECT r.number, r.page_size, r.page_sha256, r.picture_size, r.picture_sha256, "
        "u.address, r.page_fault IS NOT NULL OR r.picture_fault IS NOT NULL"
        + kept_notes + " FROM harvester_run_records r JOIN harvester_runs u ON u.id = r.run"
        + kept_join
        + " WHERE r.entry_order IN (SELECT max(entry_order) FROM harvester_run_records GROUP "
          "BY number) AND (r.page_size IS NOT NULL OR r.picture_size IS NOT NULL) ORDER BY "
          "r.entry_order");
    for (int row = 0; row < PQntuples(entries.get()); ++row) {
        ++check.records;
        const std::int32_t number = std::stoi(value_text(entries.get(), row, 0));
        struct File {
            ByteString path;
            std::optional<FileNote> noted;
            int kept_column;
        };
        const std::array<File, 2> files = {{
            {page_copy_path(number), column_note(entries.get(), row, 1), 7},
            {image_path(number), column_note(entries.get(), row, 3), 9},
        }};
        for (const auto& [path, noted, kept_column] : files) {
            if (!noted)
                continue;
            std::string what =
                kept ? note_damage(column_note(entries.get(), row, kept_column), *noted)
                     : file_damage(path, *noted);
            // An entry noted incomplete beside files unlike its notes is a mend cut short.
            if (!what.empty())
                check.damaged.push_back({number, path, std::move(what),
                                         value_text(entries.get(), row, 6) == "t",
                                         value_bytes(entries.get(), row, 5)});
        }
    }
    return check;
}

} // namespace harvester
