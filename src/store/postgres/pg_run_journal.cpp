#include "store/postgres/pg_run_journal.h"

#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_journal_tables.h"
#include "store/postgres/pg_store.h"
#include "text/cp1251.h"

#include <algorithm>
#include <array>
#include <optional>

namespace harvester {

namespace {

constexpr std::array<const char*, 4> state_names = {"running", "ended", "failed", "stopped"};

const char* name_of(RunState state)
{
    return state_names[static_cast<std::size_t>(state)];
}

RunState state_named(const std::string& name)
{
    for (std::size_t i = 0; i < state_names.size(); ++i)
        if (name == state_names[i])
            return static_cast<RunState>(i);
    return RunState::running;
}

// A NULL whose type the server takes from where it stands.
const PgParameter null_value{};

std::int64_t big_integer_of(const PGresult* result, int row, int column)
{
    return std::stoll(value_text(result, row, column));
}

std::int32_t integer_of(const PGresult* result, int row, int column)
{
    return std::stoi(value_text(result, row, column));
}

std::optional<JournalRun> first_run(const PgResult& result)
{
    if (PQntuples(result.get()) == 0)
        return std::nullopt;
    return JournalRun{big_integer_of(result.get(), 0, 0),
                      state_named(value_text(result.get(), 0, 1))};
}

// What the stored records' entries are selected as: the row, the number, the entry, whether
// both fetches came whole, the sizes of the files, and whether each fetch came whole.
constexpr const char* record_columns =
    "records.product_address, records.name, records.summary, records.number, "
    "records.entry_order, records.page_fault IS NULL AND records.picture_fault IS NULL, "
    "records.page_size, records.picture_size, records.page_fault IS NULL, "
    "records.picture_fault IS NULL";

// A size column; none for NULL.
std::optional<std::int64_t> size_of(const PgResult& result, int row, int column)
{
    if (PQgetisnull(result.get(), row, column) == 1)
        return std::nullopt;
    return big_integer_of(result.get(), row, column);
}

// The records a query of record_columns gives, in its order.
std::vector<JournalRecord> records_of(const PgResult& result)
{
    std::vector<JournalRecord> records;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        records.push_back({{value_bytes(result.get(), row, 0), value_bytes(result.get(), row, 1),
                            value_bytes(result.get(), row, 2)},
                           integer_of(result.get(), row, 3),
                           big_integer_of(result.get(), row, 4),
                           value_text(result.get(), row, 5) == "t",
                           size_of(result, row, 6),
                           size_of(result, row, 7),
                           value_text(result.get(), row, 8) == "t",
                           value_text(result.get(), row, 9) == "t"});
    return records;
}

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

// An entry's values as parameters 1 to 11: run, number, the row, the notes and the faults.
std::vector<PgParameter> entry_parameters(const JournalRow& row)
{
    const auto size = [](const std::optional<FileNote>& note) {
        return note ? PgParameter::big_integer(note->size) : null_value;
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
            fault_text(row.picture_fault)};
}

void roll_back_quietly(PgConnection& db)
{
    if (db.is_open())
        PgResult(PQexec(db.get(), "ROLLBACK"));
}

} // namespace

struct PgRunJournal::Impl {
    std::string connection_string;
    PgConnection db;
    bool tables_there = false; // found on this connection

    void connect();
    // Connects where needed and runs `step`; a connection that broke on the way is let go.
    template <class Step>
    auto guarded(Step step);
    // For a look-up: whether there is anything to look in.
    bool has_tables();
    // For a write: the tables, made where missing.
    void make_tables();
    // `table` is one of the journal's own names, never outside input.
    void set_state(const char* table, std::int64_t id, RunState state);
};

void PgRunJournal::Impl::connect()
{
    if (db.is_open())
        return;
    db.close();
    tables_there = false;
    db.open(connection_string);
    require_utf8_database(db);
    // Whatever the server's default: several harvesters write the same batch's entry, and a
    // snapshot would fail a write that meets another's instead of waiting for it.
    db.exec_script("SET default_transaction_isolation = 'read committed'");
}

template <class Step>
auto PgRunJournal::Impl::guarded(Step step)
{
    try {
        connect();
        return step();
    } catch (...) {
        if (!db.is_open()) {
            db.close();
            tables_there = false;
        }
        throw;
    }
}

bool PgRunJournal::Impl::has_tables()
{
    if (!tables_there)
        tables_there = journal_tables_exist(db);
    return tables_there;
}

void PgRunJournal::Impl::make_tables()
{
    if (has_tables())
        return;
    // The statements after the lock read what was committed while it waited.
    db.exec("BEGIN");
    try {
        make_missing_journal_tables(db);
        db.exec("COMMIT");
    } catch (...) {
        roll_back_quietly(db);
        throw;
    }
    tables_there = true;
}

void PgRunJournal::Impl::set_state(const char* table, std::int64_t id, RunState state)
{
    guarded([&] {
        make_tables();
        db.exec(std::string("UPDATE ") + table + " SET state = $1 WHERE id = $2",
                {PgParameter::text(name_of(state)), PgParameter::big_integer(id)});
    });
}

PgRunJournal::PgRunJournal(std::string connection_string)
    : impl_(new Impl{std::move(connection_string), {}, false})
{
}

PgRunJournal::~PgRunJournal() = default;

std::optional<JournalRun> PgRunJournal::last_run_of(const ByteString& address)
{
    Impl& journal = *impl_;
    return journal.guarded([&]() -> std::optional<JournalRun> {
        if (!journal.has_tables())
            return std::nullopt;
        return first_run(journal.db.exec(
            "SELECT id, state FROM harvester_runs WHERE address = $1 ORDER BY id DESC LIMIT 1",
            {PgParameter::bytes(address)}));
    });
}

std::optional<JournalRun> PgRunJournal::run_of_batch_line(std::int64_t batch, std::int32_t line)
{
    Impl& journal = *impl_;
    return journal.guarded([&]() -> std::optional<JournalRun> {
        if (!journal.has_tables())
            return std::nullopt;
        return first_run(
            journal.db.exec("SELECT id, state FROM harvester_runs WHERE batch = $1 "
                            "AND line = $2 ORDER BY id DESC LIMIT 1",
                            {PgParameter::big_integer(batch), PgParameter::integer(line)}));
    });
}

std::vector<JournalRecord> PgRunJournal::stored_records(std::int64_t run)
{
    Impl& journal = *impl_;
    return journal.guarded([&]() -> std::vector<JournalRecord> {
        if (!journal.has_tables())
            return {};
        return records_of(
            journal.db.exec(std::string("SELECT ") + record_columns
                                + " FROM harvester_run_records AS records "
                                  "WHERE records.run = $1 ORDER BY records.entry_order",
                            {PgParameter::big_integer(run)}));
    });
}

std::vector<JournalRecord> PgRunJournal::stored_records_of(const ByteString& address)
{
    Impl& journal = *impl_;
    return journal.guarded([&]() -> std::vector<JournalRecord> {
        if (!journal.has_tables())
            return {};
        return records_of(journal.db.exec(
            std::string("SELECT ") + record_columns
                + " FROM harvester_run_records AS records JOIN harvester_runs AS runs "
                  "ON records.run = runs.id WHERE runs.address = $1 ORDER BY records.entry_order",
            {PgParameter::bytes(address)}));
    });
}

std::optional<JournalBatch> PgRunJournal::last_batch_of(const std::string& list_path)
{
    Impl& journal = *impl_;
    return journal.guarded([&]() -> std::optional<JournalBatch> {
        if (!journal.has_tables())
            return std::nullopt;
        const PgResult result =
            journal.db.exec("SELECT id, list_sha256, state, next_line FROM harvester_batches "
                            "WHERE list_path = $1 ORDER BY id DESC LIMIT 1",
                            {PgParameter::bytes(list_path)});
        if (PQntuples(result.get()) == 0)
            return std::nullopt;
        return JournalBatch{big_integer_of(result.get(), 0, 0), value_text(result.get(), 0, 1),
                            state_named(value_text(result.get(), 0, 2)),
                            integer_of(result.get(), 0, 3)};
    });
}

std::int64_t PgRunJournal::begin_run(const ByteString& address, const BatchLine* in_batch)
{
    Impl& journal = *impl_;
    return journal.guarded([&] {
        journal.make_tables();
        const PgResult result = journal.db.exec(
            "INSERT INTO harvester_runs (address, batch, line, list_path, list_sha256, state) "
            "VALUES ($1, $2, $3, $4, $5, 'running') RETURNING id",
            {PgParameter::bytes(address),
             in_batch ? PgParameter::big_integer(in_batch->batch) : null_value,
             in_batch ? PgParameter::integer(in_batch->line) : null_value,
             in_batch ? PgParameter::bytes(in_batch->list.path) : null_value,
             in_batch ? PgParameter::text(in_batch->list.sha256) : null_value});
        return big_integer_of(result.get(), 0, 0);
    });
}

void PgRunJournal::set_run_state(std::int64_t run, RunState state)
{
    impl_->set_state("harvester_runs", run, state);
}

std::int64_t PgRunJournal::begin_batch(const ListFile& list)
{
    Impl& journal = *impl_;
    return journal.guarded([&] {
        journal.make_tables();
        return insert_pg_batch(journal.db, list);
    });
}

void PgRunJournal::set_batch_next_line(std::int64_t batch, std::int32_t next_line)
{
    Impl& journal = *impl_;
    journal.guarded([&] {
        journal.make_tables();
        journal.db.exec("UPDATE harvester_batches SET next_line = $1 WHERE id = $2",
                        {PgParameter::integer(next_line), PgParameter::big_integer(batch)});
    });
}

void PgRunJournal::set_batch_state(std::int64_t batch, RunState state)
{
    impl_->set_state("harvester_batches", batch, state);
}

void PgRunJournal::close()
{
    impl_->db.close();
    impl_->tables_there = false;
}

void write_pg_journal_row(PgAppend& append, const JournalRow& row)
{
    append.connection().exec(
        "INSERT INTO harvester_run_records (run, number, product_address, name, summary, "
        "page_size, page_sha256, picture_size, picture_sha256, page_fault, picture_fault) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
        entry_parameters(row));
}

void rewrite_pg_journal_row(PgConnection& db, std::int64_t entry, const JournalRow& row)
{
    std::vector<PgParameter> parameters = entry_parameters(row);
    parameters.push_back(PgParameter::big_integer(entry));
    db.exec("UPDATE harvester_run_records SET run = $1, number = $2, product_address = $3, "
            "name = $4, summary = $5, page_size = $6, page_sha256 = $7, picture_size = $8, "
            "picture_sha256 = $9, page_fault = $10, picture_fault = $11 WHERE entry_order = $12",
            parameters);
}

std::int64_t insert_pg_batch(PgConnection& db, const ListFile& list)
{
    const PgResult result =
        db.exec("INSERT INTO harvester_batches (list_path, list_sha256, "
                "state) VALUES ($1, $2, 'running') RETURNING id",
                {PgParameter::bytes(list.path), PgParameter::text(list.sha256)});
    return big_integer_of(result.get(), 0, 0);
}

} // namespace harvester
