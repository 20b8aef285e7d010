/*
 * Collects what a harvest left into one Harvested value that tests can compare. It reads either a
 * working folder (the zevaro.mdb table plus every file under html/ and images/) or the shared
 * database. Files from the database are keyed by page_copy_path and image_path, and texts are
 * converted back to Windows-1251, so values from the two sources can be compared.
 */
#include "support/harvested.h"

#include "store/file_names.h"
#include "support/pg_test_database.h"
#include "support/temp_folder.h"
#include "text/cp1251.h"

namespace harvester::testing {

Harvested harvested_in(const std::filesystem::path& working_folder)
{
    Harvested result{stored_records(working_folder / "zevaro.mdb"), {}};
    // Keys take the form folder/relative path, for example "html/" followed by a file name under
    // html.
    for (const std::string folder : {"html", "images"})
        for (const std::string& file : files_under(working_folder / folder))
            result.files[folder + "/" + file] = read_file(working_folder / folder / file);
    return result;
}

namespace {

std::string from_hex(const std::string& hex)
{
    std::string bytes;
    // Turns each hex pair into one byte, for example "4a0d" into 0x4A, 0x0D; a trailing odd digit
    // is dropped, and a pair that is not hex makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace

std::map<std::string, std::string> files_in_database(PgTestDatabase& db)
{
    std::map<std::string, std::string> files;
    // encode(..., 'hex') sends the bytea columns as text, which from_hex turns back into raw
    // bytes.
    for (const Row& row : db.rows("SELECT number, encode(page_copy, 'hex'), encode(picture, "
                                  "'hex') FROM harvester_record_files")) {
        const std::int32_t number = std::stoi(row[0].value_or("0"));
        // A NULL column means the record has no file of that kind, so no entry is made.
        if (row[1])
            files[page_copy_path(number)] = from_hex(*row[1]);
        if (row[2])
            files[image_path(number)] = from_hex(*row[2]);
    }
    return files;
}

std::vector<StoredRecord> records_in_database(PgTestDatabase& db)
{
    std::vector<StoredRecord> records;
    // append_order gives the order of appending, the counterpart of the rowid order used for the
    // mdb table.
    for (const Row& row : db.rows("SELECT Number, Category, Maker, Name, ImageFile, Summary, "
                                  "PageText FROM zevaro_com_base ORDER BY append_order")) {
        const auto text = [&](std::size_t i) { return utf8_to_cp1251(row[i].value_or("")); };
        StoredRecord record{std::stoi(row[0].value_or("0")),
                            text(1),
                            text(2),
                            text(3),
                            text(4),
                            text(5),
                            std::nullopt};
        // Only the page text keeps NULL as std::nullopt; other NULL texts read as empty.
        if (row[6])
            record.page_text = utf8_to_cp1251(*row[6]);
        records.push_back(record);
    }
    return records;
}

Harvested harvested_in_database(PgTestDatabase& db)
{
    return {records_in_database(db), files_in_database(db)};
}

void PrintTo(const Harvested& harvested, std::ostream* out)
{
    *out << "records:";
    for (const StoredRecord& record : harvested.records)
        *out << " " << record.number << "=" << cp1251_to_utf8(record.name);
    *out << "; files:";
    for (const auto& [name, bytes] : harvested.files)
        *out << " " << name << "(" << bytes.size() << ")";
}

} // namespace harvester::testing
