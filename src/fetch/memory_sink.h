#pragma once

#include "fetch/concurrent_fetches.h"
#include "fetch/curl_transfer.h"
#include "fetch/spill_file.h"

#include <cstddef>
#include <memory>

namespace harvester::page_fetcher {

// Holds the body of the attempt under way, in memory or, past most_held_in_memory, in the file
// `spill_path` when there is one.
class MemorySink : public BodySink {
public:
    // A new attempt starts from an empty body. A response that came stays come, as the file
    // that fetch_to_file made for it stays made.
    void restart()
    {
        body.pieces.clear();
        body.spilled.reset();
        held_ = 0;
    }
    void begin_body() override { body.responded = true; }
    void take_piece(const char* bytes, std::size_t count) override
    {
        if (body.spilled) {
            body.spilled->append(bytes, count);
            return;
        }
        body.pieces.emplace_back(bytes, count);
        held_ += count;
        if (!spill_path.empty() && held_ > most_held_in_memory) {
            body.spilled = std::make_shared<SpillFile>(spill_path);
            for (const ByteString& piece : body.pieces)
                body.spilled->append(piece.data(), piece.size());
            body.pieces = {};
            held_ = 0;
        }
    }

    ByteString spill_path;
    FetchedBody body;

private:
    std::size_t held_ = 0;
};

} // namespace harvester::page_fetcher
