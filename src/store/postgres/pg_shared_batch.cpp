#include "store/postgres/pg_shared_batch.h"

#include "store/postgres/pg_handles.h"
#include "store/postgres/pg_journal_tables.h"
#include "store/postgres/pg_line_lease.h"
#include "store/postgres/pg_run_journal.h"
#include "text/failure.h"

#include <algorithm>

namespace harvester {

namespace {

constexpr Oid bytea_oid = 17;
constexpr Oid bytea_array_oid = 1001;

// Whatever the server's default, each statement reads what others committed before it: a line
// done by another harvester meanwhile is passed over, where a snapshot would fail the take. A
// machine that vanishes without closing its connection is found out by TCP keepalives within
// about two minutes instead of the system's two hours.
constexpr const char* line_session = "SET default_transaction_isolation = 'read committed';"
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
    std::chrono::milliseconds lease_length;
    LeaseHolder holder = LeaseHolder::this_process();
    PgConnection db;
    std::int64_t id = 0;
    bool holding = false;

    void connect();
    // Runs `step`, one statement committed at once, on the batch's connection, connected
    // where needed. A connection found broken (a server's restart, a pooler, a dropped idle
    // connection) is opened again and the step tried once more on it: the lease is this
    // harvester's, not its connection's.
    template <class Step>
    auto connected(Step step)
    {
        for (int attempt = 0;; ++attempt) {
            try {
                connect();
                return step();
            } catch (...) {
                if (db.is_open() || attempt > 0) {
                    if (!db.is_open())
                        db.close();
                    throw;
                }
                db.close();
            }
        }
    }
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
                         const std::vector<ByteString>& lines, const ByteString& name,
                         std::chrono::milliseconds lease_length)
    : impl_(new Impl{std::move(connection_string),
                     std::move(list),
                     std::clamp(lease_length, std::chrono::milliseconds(100), longest_line_lease),
                     LeaseHolder::this_process(),
                     {},
                     0,
                     false})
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
    // The lines' leases, in a batch table an earlier version made.
    add_missing_journal_columns(batch.db);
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
    return batch.connected([&]() -> std::optional<Line> {
        std::optional<LeasedLine> taken =
            take_leased_line(batch.db, batch.id, batch.holder, batch.lease_length);
        if (taken) {
            Line line(batch, taken->lease, std::move(taken->text));
            batch.holding = true;
            return line;
        }
        // The batch is over when no line is left at all, not only none free.
        batch.db.exec("UPDATE harvester_batches SET state = 'ended' WHERE id = $1 AND state <> "
                      "'ended' AND NOT EXISTS (SELECT 1 FROM harvester_batch_lines "
                      "WHERE batch = $1 AND NOT done)",
                      {PgParameter::big_integer(batch.id)});
        return std::nullopt;
    });
}

std::optional<std::chrono::milliseconds> SharedBatch::leases_left()
{
    Impl& batch = *impl_;
    return batch.connected([&]() -> std::optional<std::chrono::milliseconds> {
        const PgResult left = batch.db.exec(
            "SELECT ceil(extract(epoch FROM max(lease_expires) - clock_timestamp()) * 1000)::bigint"
            " FROM harvester_batch_lines WHERE batch = $1 AND NOT done AND lease_expires > "
            "clock_timestamp()",
            {PgParameter::big_integer(batch.id)});
        if (value_is_null(left.get(), 0, 0))
            return std::nullopt;
        return std::chrono::milliseconds(std::stoll(value_text(left.get(), 0, 0)));
    });
}

SharedBatch::Line::Line(SharedBatch::Impl& batch, LineLease lease, ByteString text)
    : batch_(&batch),
      lease_(lease),
      text_(std::move(text)),
      renewal_(std::make_unique<PgLeaseRenewal>(batch.connection_string, lease, batch.lease_length))
{
}

SharedBatch::Line::Line(Line&& other) noexcept
    : batch_(other.batch_),
      lease_(other.lease_),
      text_(std::move(other.text_)),
      renewal_(std::move(other.renewal_))
{
    other.batch_ = nullptr;
}

SharedBatch::Line& SharedBatch::Line::operator=(Line&& other) noexcept
{
    if (this != &other) {
        release();
        batch_ = other.batch_;
        lease_ = other.lease_;
        text_ = std::move(other.text_);
        renewal_ = std::move(other.renewal_);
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
    return BatchLine{batch_->id, lease_.line, batch_->list};
}

bool SharedBatch::Line::done()
{
    if (batch_ == nullptr)
        throw Failure("The line is not held");
    Impl& batch = *batch_;
    // The line is not held after this, whatever becomes of the statement.
    batch_ = nullptr;
    batch.holding = false;
    renewal_.reset();
    return batch.connected([&] { return finish_leased_line(batch.db, lease_); });
}

void SharedBatch::Line::release()
{
    if (batch_ == nullptr)
        return;
    Impl& batch = *batch_;
    batch_ = nullptr;
    batch.holding = false;
    renewal_.reset();
    // A lease that cannot be ended now runs out by itself.
    try {
        batch.connected([&] { release_line_lease(batch.db, lease_); });
    } catch (const std::exception&) {
    }
}

} // namespace harvester
