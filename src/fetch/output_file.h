#pragma once

#include <cstddef>
#include <string>

namespace harvester::page_fetcher {

// The file that fetch_to_file writes. It is created only on request, each piece goes to the
// file with its own write call, and every step that fails raises the I/O failure.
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

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
};

} // namespace harvester::page_fetcher
