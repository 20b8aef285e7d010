#pragma once

#include "text/sha256.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace harvester::page_fetcher {

// The file that fetch_to_file writes. It is created only on request, each piece goes to the
// file with its own write call, and every step that fails raises the I/O failure. The file's
// size and SHA-256 are taken from the pieces as they go to it, so that nothing reads it back.
class OutputFile {
public:
    explicit OutputFile(std::string path);
    // Closes without a check when a failure left the file open.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file, or empties the one that is there; others may read and write it meanwhile.
    void create();
    bool created() const { return created_; }
    // A write that stores fewer bytes than asked is "Disk full".
    void write_piece(const char* bytes, std::size_t count);
    // Empties the created file, so that the next piece is its first byte again.
    void truncate();
    void close();
    // What the file holds: the bytes written since it was created or last emptied.
    std::int64_t size() const { return size_; }
    // Their digest as 64 lower-case hex digits; for once the last piece is written.
    std::string sha256() { return std::exchange(digest_, Sha256()).hex(); }

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    std::int64_t size_ = 0;
    Sha256 digest_;
};

} // namespace harvester::page_fetcher
