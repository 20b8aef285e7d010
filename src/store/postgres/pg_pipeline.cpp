/*
 * Sends statements in libpq's pipeline mode on a connection that the caller owns. The constructor
 * enters the mode, and each send() queues one statement with its bound parameters. finish() then
 * adds a sync, reads each statement's result and the null that ends it, checks for the sync's own
 * result, leaves the mode and only then fails with the first error. When finish() is not reached,
 * the destructor drains the answers instead. The order is construct, any number of send() calls,
 * then at most one finish().
 */
#include "store/postgres/pg_pipeline.h"

#include "text/failure.h"

#include <optional>

namespace harvester {

namespace {

constexpr int text_format = 0;
constexpr int binary_format = 1;

} // namespace

PgPipeline::PgPipeline(PgConnection& db) : db_(db)
{
    // open_ is set only past this check, so the destructor drains only a pipeline that was
    // actually entered.
    if (db_.get() == nullptr || PQenterPipelineMode(db_.get()) != 1)
        db_.fail();
    open_ = true;
}

PgPipeline::~PgPipeline()
{
    if (open_)
        drain();
}

void PgPipeline::send(const PgStatement& statement)
{
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const PgParameter& parameter : statement.parameters) {
        types.push_back(parameter.type);
        // A parameter with no value goes as SQL NULL. libpq ignores the length for text-format
        // values.
        values.push_back(parameter.value ? parameter.value->data() : nullptr);
        lengths.push_back(parameter.value ? static_cast<int>(parameter.value->size()) : 0);
        formats.push_back(parameter.binary ? binary_format : text_format);
    }
    // The last argument asks for every result in text format, whatever format the parameters were
    // sent in.
    if (PQsendQueryParams(db_.get(), statement.sql.c_str(),
                          static_cast<int>(statement.parameters.size()), types.data(),
                          values.data(), lengths.data(), formats.data(), text_format)
        != 1)
        db_.fail();
    ++sent_;
}

std::vector<PgResult> PgPipeline::finish()
{
    if (PQpipelineSync(db_.get()) != 1)
        db_.fail();
    std::vector<PgResult> results;
    std::optional<std::size_t> failed;
    for (std::size_t i = 0; i < sent_; ++i) {
        results.emplace_back(PQgetResult(db_.get()));
        if (results.back() == nullptr)
            db_.fail(); // the connection broke
        // Only the first failure is kept, but the loop goes on reading. The statements after it
        // come back aborted, and they must still be read to stay in step with the connection.
        if (PQresultStatus(results.back().get()) == PGRES_FATAL_ERROR && !failed)
            failed = i;
        // Each statement's answer ends with a null result.
        for (PgResult rest(PQgetResult(db_.get())); rest != nullptr;
             rest.reset(PQgetResult(db_.get()))) {
        }
    }
    PgResult sync(PQgetResult(db_.get()));
    if (sync == nullptr || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
        db_.fail(sync.get());
    // Cleared before any failure below, so the destructor does not drain a pipeline that was
    // already synced.
    open_ = false;
    PQexitPipelineMode(db_.get());
    // This fails only after pipeline mode is left, so the caller's ROLLBACK runs on a normal
    // connection.
    if (failed)
        db_.fail(results[*failed].get());
    return results;
}

// The answers of the statements sent, and of a sync that ends them, read and let go.
void PgPipeline::drain()
{
    open_ = false;
    if (!db_.is_open())
        return;
    if (PQpipelineSync(db_.get()) != 1)
        return;
    // The loop stops at the sync's result, when two nulls come in a row with nothing between them,
    // or when the connection closes.
    int nulls = 0;
    while (db_.is_open() && nulls < 2) {
        const PgResult result(PQgetResult(db_.get()));
        if (result == nullptr) {
            ++nulls;
            continue;
        }
        nulls = 0;
        if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC)
            break;
    }
    PQexitPipelineMode(db_.get());
}

} // namespace harvester
