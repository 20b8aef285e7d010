#include "store/sqlite/table_export.h"

#include "store/sqlite/journal_reading.h"
#include "store/sqlite/product_store.h"
#include "store/sqlite/sqlite_handles.h"
#include "store/sqlite/table_columns.h"
#include "text/failure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace harvester {

namespace {

// How many rows one step of the walk over the table finds. Each step, and each row's own read
// after it, is a short read transaction of its own, and none stays open while the output is
// written: a harvest's commit waits for no long read, even on a file in rollback-journal mode,
// where a reader holds writers off for as long as it reads.
constexpr int rows_per_step = 256;

constexpr const char* number_column = "Number";

const std::string quoted_table = quoted_identifier(ProductStore::table);

ExportValue value_at(const Statement& query, int column)
{
    sqlite3_stmt* row = query.get();
    const auto text_of = [&] {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
        return std::string(text != nullptr ? text : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
    };
    switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return {ExportValue::Kind::number, std::to_string(sqlite3_column_int64(row, column))};
    case SQLITE_FLOAT:
        // JSON has no infinities: such a value goes out as the text SQLite gives it.
        if (!std::isfinite(sqlite3_column_double(row, column)))
            return {ExportValue::Kind::text, text_of()};
        return {ExportValue::Kind::number, text_of()};
    case SQLITE_TEXT:
        return {ExportValue::Kind::text, text_of()};
    default: {
        const void* bytes = sqlite3_column_blob(row, column);
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, column));
        return {ExportValue::Kind::bytes,
                bytes != nullptr ? std::string(static_cast<const char*>(bytes), size) : ""};
    }
    }
}

class TableReader {
public:
    explicit TableReader(const std::string& database_path);

    const std::vector<TableColumn>& columns() const { return columns_; }
    // The place of the row appended last; nothing when the table is empty.
    std::optional<std::int64_t> last_place();
    // Up to rows_per_step places of rows from `first` to `last`, in order, each with its Number
    // where it is an integer.
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> places(std::int64_t first,
                                                                             std::int64_t last);
    // Every value of the row at `place`; nothing when it went meanwhile.
    std::optional<std::vector<ExportValue>> row_at(std::int64_t place);

    Connection& connection() { return db_; }

private:
    Connection db_;
    std::vector<TableColumn> columns_;
    std::string rowid_;
    Statement places_;
    Statement row_;
};

TableReader::TableReader(const std::string& database_path)
{
    db_.open_for_reading(database_path);
    sqlite3_busy_timeout(db_.get(), static_cast<int>(ProductStore::default_busy_timeout.count()));
    columns_ = read_table_columns(db_, ProductStore::table);
    if (columns_.empty()) {
        db_.prepare("SELECT * FROM " + quoted_table); // SQLite's own words for it
        throw Failure(std::string("no such table: ") + ProductStore::table);
    }
    rowid_ = rowid_name(db_, ProductStore::table, columns_);

    std::string number = "NULL";
    std::string names;
    for (const TableColumn& column : columns_) {
        names += (names.empty() ? "" : ", ") + quoted_identifier(column.name);
        if (sqlite3_stricmp(column.name.c_str(), number_column) == 0 && number == "NULL")
            number = quoted_identifier(column.name);
    }
    places_ = db_.prepare("SELECT " + rowid_ + ", " + number + " FROM " + quoted_table + " WHERE "
                          + rowid_ + " BETWEEN ?1 AND ?2 ORDER BY " + rowid_ + " LIMIT "
                          + std::to_string(rows_per_step));
    row_ = db_.prepare("SELECT " + names + " FROM " + quoted_table + " WHERE " + rowid_ + " = ?1");
}

std::optional<std::int64_t> TableReader::last_place()
{
    const Statement query = db_.prepare("SELECT max(" + rowid_ + ") FROM " + quoted_table);
    const StatementUse use(query);
    if (sqlite3_step(query.get()) != SQLITE_ROW)
        db_.fail();
    if (sqlite3_column_type(query.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(query.get(), 0);
}

std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> TableReader::places(
    std::int64_t first, std::int64_t last)
{
    const StatementUse use(places_);
    sqlite3_bind_int64(places_.get(), 1, first);
    sqlite3_bind_int64(places_.get(), 2, last);
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> found;
    int result;
    while ((result = sqlite3_step(places_.get())) == SQLITE_ROW) {
        std::optional<std::int64_t> number;
        if (sqlite3_column_type(places_.get(), 1) == SQLITE_INTEGER)
            number = sqlite3_column_int64(places_.get(), 1);
        found.emplace_back(sqlite3_column_int64(places_.get(), 0), number);
    }
    if (result != SQLITE_DONE)
        db_.fail();
    return found;
}

std::optional<std::vector<ExportValue>> TableReader::row_at(std::int64_t place)
{
    const StatementUse use(row_);
    sqlite3_bind_int64(row_.get(), 1, place);
    const int result = sqlite3_step(row_.get());
    if (result == SQLITE_DONE)
        return std::nullopt;
    if (result != SQLITE_ROW)
        db_.fail();
    std::vector<ExportValue> values;
    for (int column = 0; column < static_cast<int>(columns_.size()); ++column)
        values.push_back(value_at(row_, column));
    return values;
}

// Walks the places of the rows up to `last` in steps, handing each step's places to `visit`.
template <typename Visit>
void walk_places(TableReader& table, std::int64_t last, Visit visit)
{
    std::int64_t first = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        const auto step = table.places(first, last);
        if (step.empty())
            return;
        visit(step);
        if (step.back().first >= last)
            return;
        first = step.back().first + 1;
    }
}

// The places of the rows the journal names, in append order. A number the table holds twice (a
// table renumbered by hand) counts for its later row: the scope's records are the latest.
std::vector<std::int64_t> places_of(TableReader& table, const std::vector<std::int32_t>& numbers,
                                    std::int64_t last)
{
    std::unordered_map<std::int64_t, std::int64_t> place_of_number;
    for (const std::int32_t number : numbers)
        place_of_number.emplace(number, std::numeric_limits<std::int64_t>::min());
    walk_places(table, last, [&](const auto& step) {
        for (const auto& [place, number] : step)
            if (number)
                if (const auto named = place_of_number.find(*number);
                    named != place_of_number.end())
                    named->second = place;
    });
    std::vector<std::int64_t> places;
    for (const auto& [number, place] : place_of_number)
        if (place != std::numeric_limits<std::int64_t>::min())
            places.push_back(place);
    std::sort(places.begin(), places.end());
    return places;
}

} // namespace

std::int64_t export_table(const std::string& database_path, const ExportRequest& request,
                          const ExportSink& write)
{
    TableReader table(database_path);
    std::vector<std::string> names;
    for (const TableColumn& column : table.columns())
        names.push_back(column.name);
    const RowFormat format(request.format, request.encoding, std::move(names));

    // The journal is read before the table's end is fixed, so that every record it names is
    // there, and a record stored after it is left out with its entry.
    std::optional<std::vector<std::int32_t>> numbers;
    if (request.rows != ExportRows::all) {
        const JournalScope scope = request.rows == ExportRows::last_run ? JournalScope::last_run
                                                                        : JournalScope::last_batch;
        numbers = numbers_stored_in(table.connection(), scope);
        if (!numbers)
            throw Failure(std::string("The journal of ") + database_path + " holds no "
                          + (scope == JournalScope::last_run ? "run" : "batch")
                          + " that stored a record");
    }
    const std::optional<std::int64_t> last = table.last_place();

    write(format.head());
    std::int64_t written = 0;
    const auto write_row = [&](std::int64_t place) {
        if (const auto values = table.row_at(place)) {
            write(format.row(*values));
            ++written;
        }
    };
    if (!last)
        return written;
    if (numbers) {
        for (const std::int64_t place : places_of(table, *numbers, *last))
            write_row(place);
        return written;
    }
    walk_places(table, *last, [&](const auto& step) {
        for (const auto& entry : step)
            write_row(entry.first);
    });
    return written;
}

} // namespace harvester
