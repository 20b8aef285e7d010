#pragma once

#include "text/byte_string.h"
#include "text/sha256.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace harvester {

// Writes lines into a file, each followed by CR LF, as they come: the file gets the bytes
// LineList::save_to_file writes for the same lines, without the whole text ever being in
// memory. The bytes are gathered into blocks, so that a page of many short lines costs few
// write calls.
class LineFileWriter {
public:
    // Makes the file at `path` empty; fails with "Cannot create file "%s". %s".
    explicit LineFileWriter(const ByteString& path);
    ~LineFileWriter();
    LineFileWriter(const LineFileWriter&) = delete;
    LineFileWriter& operator=(const LineFileWriter&) = delete;

    void add(const char* bytes, std::size_t count);
    // Ends the line with CR LF.
    void end_line();
    // Writes what is gathered; fails with "Stream write error", as every write does.
    void finish();
    // After finish: the size and SHA-256 of everything written, taken from the bytes as they
    // went out rather than by reading the file back. The digest is spent once taken.
    std::int64_t size() const { return size_; }
    std::string sha256() { return digest_.hex(); }

private:
    void write_out();
    void write_bytes(const char* bytes, std::size_t count);

    int fd_ = -1;
    ByteString block_;
    std::int64_t size_ = 0;
    Sha256 digest_;
};

} // namespace harvester
