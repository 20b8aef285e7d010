#pragma once

#include "store/postgres/pg_handles.h"

#include <cstddef>
#include <string>
#include <vector>

namespace harvester {

// A statement with its bound parameters, to be run now or sent in a pipeline.
struct PgStatement {
    std::string sql;
    std::vector<PgParameter> parameters;
};

// Statements sent on a connection one after another without waiting for each answer (libpq's
// pipeline mode): the server stores one record while the next one's bytes are read and sent,
// and a group costs one wait instead of one per statement. The statements run in the caller's
// transaction; finish() reads the answers in order. After a statement that fails the server
// skips the rest, and the caller's transaction is left to be rolled back.
class PgPipeline {
public:
    explicit PgPipeline(PgConnection& db);
    // Unfinished, reads what is left of the answers, so that the connection can be used again.
    ~PgPipeline();
    PgPipeline(const PgPipeline&) = delete;
    PgPipeline& operator=(const PgPipeline&) = delete;

    // Sends `statement`; its bytes may go out with the next ones.
    void send(const PgStatement& statement);
    // How many statements were sent: the place of the next one's result.
    std::size_t sent() const { return sent_; }
    // Waits for every statement sent and gives their results in order; fails with the message
    // of the first statement that failed, or of the connection.
    std::vector<PgResult> finish();

private:
    void drain();

    PgConnection& db_;
    std::size_t sent_ = 0;
    bool open_ = false;
};

} // namespace harvester
