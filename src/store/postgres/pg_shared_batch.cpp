#include "store/postgres/pg_shared_batch.h"

#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_journal_tables.h"
#include "store/postgres/pg_run_journal.h"
#include "text/failure.h"

namespace harvester {

namespace {

constexpr Oid bytea_oid = 17;
constexpr Oid bytea_array_oid = 1001;

// A line's lock lasts as long as its harvest, in a transaction left idle meanwhile: a server
// that ends idle transactions would hand the line to another harvester while this one still
// harvests it. A machine that vanishes without closing its connection is found out by TCP
// keepalives within about two minutes instead of the system's two hours, and its line let go.
// Whatever the server's default, each statement reads what others committed before it: a line
// done by another harvester meanwhile is passed over, where a snapshot would fail the take.
constexpr const char* line_session = "SET default_transaction_isolation = 'read committed';"
                                     "SET idle_in_transaction_session_timeout = 0;"
                                     "SET tcp_keepalives_idle = 60;"
                                     "SET tcp_keepalives_interval = 10;"
                                     "SET tcp_keepalives_count = 6";

void append_int32(std::string& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
}

// The lines as one bytea[] in PostgreSQL's binary form of arrays, so that the list takes one
// statement whatever its length: dimensions, no NULLs, the element type, the length and lower
// bound of the one dimension, then each element's length and bytes.
PgParameter byte_array(const std::vector<ByteString>& elements)
{
    std::string bytes;
    append_int32(bytes, 1);
    append_int32(bytes, 0);
    append_int32(bytes, bytea_oid);
    append_int32(bytes, static_cast<std::uint32_t>(elements.size()));
    append_int32(bytes, 1);
    for (const ByteString& element : elements) {
        append_int32(bytes, static_cast<std::uint32_t>(element.size()));
        bytes += element;
    }
    return {bytea_array_oid, std::move(bytes), true};
}

void roll_back_quietly(PgConnection& db)
{
    if (db.is_open())
        PgResult(PQexec(db.get(), "ROLLBACK"));
}

PgParameter name_parameter(const ByteString& name)
{
    return name.empty() ? PgParameter::null_bytes() : PgParameter::bytes(name);
}

// The latest batch of the list's bytes and the name that still has a line not done; copies of
// the list on other machines lie at other paths.
std::optional<std::int64_t> batch_to_join(PgConnection& db, const ListFile& list,
                                          const ByteString& name)
{
    const PgResult result =
        db.exec("SELECT id FROM harvester_batches AS batches WHERE list_sha256 = $1 "
                "AND (SELECT names.name FROM harvester_batch_names AS names "
                "WHERE names.batch = batches.id) IS NOT DISTINCT FROM $2 "
                "AND EXISTS (SELECT 1 FROM harvester_batch_lines AS lines "
                "WHERE lines.batch = batches.id AND NOT lines.done) ORDER BY id DESC LIMIT 1",
                {PgParameter::text(list.sha256), name_parameter(name)});
    if (PQntuples(result.get()) == 0)
        return std::nullopt;
    return std::stoll(value_text(result.get(), 0, 0));
}

std::int64_t register_batch(PgConnection& db, const ListFile& list,
                            const std::vector<ByteString>& lines, const ByteString& name)
{
    const std::int64_t id = insert_pg_batch(db, list);
    if (!name.empty())
        db.exec("INSERT INTO harvester_batch_names (batch, name) VALUES ($1, $2)",
                {PgParameter::big_integer(id), PgParameter::bytes(name)});
    if (!lines.empty())
        db.exec("INSERT INTO harvester_batch_lines (batch, line, text) SELECT $1, "
                "(place - 1)::integer, text FROM unnest($2::bytea[]) WITH ORDINALITY AS "
                "lines (text, place)",
                {PgParameter::big_integer(id), byte_array(lines)});
    return id;
}

} // namespace

struct SharedBatch::Impl {
    std::string connection_string;
    ListFile list;
    PgConnection db;
    std::int64_t id = 0;
    bool holding = false;

    void connect();
};

void SharedBatch::Impl::connect()
{
    if (db.is_open())
        return;
    db.close();
    db.open(connection_string);
    require_utf8_database(db);
    db.exec_script(line_session);
}

SharedBatch::SharedBatch(std::string connection_string, ListFile list,
                         const std::vector<ByteString>& lines, const ByteString& name)
    : impl_(new Impl{std::move(connection_string), std::move(list), {}, 0, false})
{
    Impl& batch = *impl_;
    batch.connect();
    // Under the journal tables' lock, so that harvesters starting together find or register
    // one batch: the statements after the lock read what was committed while it waited.
    batch.db.exec("BEGIN");
    try {
        make_missing_journal_tables(batch.db);
        const std::optional<std::int64_t> joined = batch_to_join(batch.db, batch.list, name);
        batch.id = joined ? *joined : register_batch(batch.db, batch.list, lines, name);
        batch.db.exec("COMMIT");
    } catch (...) {
        roll_back_quietly(batch.db);
        throw;
    }
}

SharedBatch::~SharedBatch() = default;

std::int64_t SharedBatch::id() const
{
    return impl_->id;
}

std::optional<SharedBatch::Line> SharedBatch::take_next()
{
    Impl& batch = *impl_;
    if (batch.holding)
        throw Failure("A line of the batch is held already");
    try {
        batch.connect();
        batch.db.exec("BEGIN");
        const PgResult taken = batch.db.exec(
            "SELECT line, text FROM harvester_batch_lines WHERE batch = $1 AND NOT done "
            "ORDER BY line LIMIT 1 FOR UPDATE SKIP LOCKED",
            {PgParameter::big_integer(batch.id)});
        if (PQntuples(taken.get()) == 1) {
            Line line(batch, std::stoi(value_text(taken.get(), 0, 0)),
                      value_bytes(taken.get(), 0, 1));
            batch.holding = true;
            return line;
        }
        // The batch is over when no line is left at all, not only none free.
        batch.db.exec("UPDATE harvester_batches SET state = 'ended' WHERE id = $1 AND state <> "
                      "'ended' AND NOT EXISTS (SELECT 1 FROM harvester_batch_lines "
                      "WHERE batch = $1 AND NOT done)",
                      {PgParameter::big_integer(batch.id)});
        batch.db.exec("COMMIT");
        return std::nullopt;
    } catch (...) {
        roll_back_quietly(batch.db);
        if (!batch.db.is_open())
            batch.db.close();
        throw;
    }
}

SharedBatch::Line::Line(Line&& other) noexcept
    : batch_(other.batch_), index_(other.index_), text_(std::move(other.text_))
{
    other.batch_ = nullptr;
}

SharedBatch::Line& SharedBatch::Line::operator=(Line&& other) noexcept
{
    if (this != &other) {
        release();
        batch_ = other.batch_;
        index_ = other.index_;
        text_ = std::move(other.text_);
        other.batch_ = nullptr;
    }
    return *this;
}

SharedBatch::Line::~Line()
{
    release();
}

BatchLine SharedBatch::Line::place() const
{
    if (batch_ == nullptr)
        throw Failure("The line is not held");
    return BatchLine{batch_->id, index_, batch_->list};
}

void SharedBatch::Line::done()
{
    if (batch_ == nullptr)
        throw Failure("The line is not held");
    Impl& batch = *batch_;
    // The line is not held after this, whatever becomes of the commit.
    batch_ = nullptr;
    batch.holding = false;
    try {
        batch.db.exec("UPDATE harvester_batch_lines SET done = true WHERE batch = $1 AND line = $2",
                      {PgParameter::big_integer(batch.id), PgParameter::integer(index_)});
        const PgResult result = batch.db.exec("COMMIT");
        if (std::string(PQcmdStatus(result.get())) != "COMMIT")
            throw Failure("The line was not noted done: its transaction was rolled back");
    } catch (...) {
        roll_back_quietly(batch.db);
        if (!batch.db.is_open())
            batch.db.close();
        throw;
    }
}

void SharedBatch::Line::release()
{
    if (batch_ == nullptr)
        return;
    roll_back_quietly(batch_->db);
    if (!batch_->db.is_open())
        batch_->db.close();
    batch_->holding = false;
    batch_ = nullptr;
}

} // namespace harvester
