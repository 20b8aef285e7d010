#include "store/postgres/pg_journal_entries.h"

#include "store/postgres/pg_change_notes.h"
#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_pipeline.h"
#include "store/postgres/pg_store.h"
#include "text/cp1251.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace harvester {

namespace {

// A fault as the server takes a text: well-formed UTF-8 without the character 0. The program's
// messages keep to Windows-1251's characters, which the round trip keeps; anything else
// becomes "?", so that no fault can cost its record.
std::string server_text(const std::string& utf8)
{
    std::string text = cp1251_to_utf8(utf8_to_cp1251(utf8));
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

PgParameter fault_text(const std::string& fault)
{
    return fault.empty() ? PgParameter::null_text() : PgParameter::text(server_text(fault));
}

PgParameter optional_text(const std::string& text)
{
    return text.empty() ? PgParameter::null_text() : PgParameter::text(server_text(text));
}

// An entry's values as parameters 1 to 17: run, number, the row, the notes and the faults, the
// validators and the picture's addresses.
std::vector<PgParameter> entry_parameters(const JournalRow& row)
{
    const auto size = [](const std::optional<FileNote>& note) {
        return note ? PgParameter::big_integer(note->size) : PgParameter{};
    };
    const auto sha256 = [](const std::optional<FileNote>& note) {
        return note ? PgParameter::text(note->sha256) : PgParameter::null_text();
    };
    return {PgParameter::big_integer(row.run),
            PgParameter::integer(row.number),
            row.row.product_address.empty() ? PgParameter::null_bytes()
                                            : PgParameter::bytes(row.row.product_address),
            PgParameter::bytes(row.row.name),
            PgParameter::bytes(row.row.summary),
            size(row.page_copy),
            sha256(row.page_copy),
            size(row.picture),
            sha256(row.picture),
            fault_text(row.page_fault),
            fault_text(row.picture_fault),
            optional_text(row.page_validators.etag),
            optional_text(row.page_validators.last_modified),
            optional_text(row.picture_validators.etag),
            optional_text(row.picture_validators.last_modified),
            PgParameter::bytes(row.picture_address),
            PgParameter::bytes(row.listing_picture)};
}

} // namespace

PgStatement pg_journal_row_statement(const JournalRow& row)
{
    return {"INSERT INTO harvester_run_records (run, number, product_address, name, summary, "
            "page_size, page_sha256, picture_size, picture_sha256, page_fault, picture_fault, "
            "page_etag, page_modified, picture_etag, picture_modified, picture_address, "
            "listing_picture) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
            "$14, $15, $16, $17)",
            entry_parameters(row)};
}

void write_pg_journal_row(PgAppend& append, const JournalRow& row)
{
    const PgStatement entry = pg_journal_row_statement(row);
    append.connection().exec(entry.sql, entry.parameters);
    write_pg_change_lines(append.connection(), row);
}

void rewrite_pg_journal_row(PgConnection& db, std::int64_t entry, const JournalRow& row)
{
    std::vector<PgParameter> parameters = entry_parameters(row);
    parameters.push_back(PgParameter::big_integer(entry));
    // The entry moves to the end, so that the run that mended the record is the latest to name
    // it (--run last, --batch last); its first place keeps the order rows are matched in.
    db.exec("UPDATE harvester_run_records SET run = $1, number = $2, product_address = $3, "
            "name = $4, summary = $5, page_size = $6, page_sha256 = $7, picture_size = $8, "
            "picture_sha256 = $9, page_fault = $10, picture_fault = $11, page_etag = $12, "
            "page_modified = $13, picture_etag = $14, picture_modified = $15, picture_address = "
            "$16, listing_picture = $17, first_entry = coalesce(first_entry, entry_order), "
            "entry_order = DEFAULT WHERE entry_order = $18",
            parameters);
    write_pg_change_lines(db, row);
}

} // namespace harvester
