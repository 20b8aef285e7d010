#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace harvester::page_fetcher {

// A body fetched ahead that is too large to hold in memory, kept in a file of the program's own
// until it is put in place. The file is made empty when the object is made and removed when it
// goes; a step that fails raises the I/O failure, as the picture file's do.
class SpillFile {
public:
    explicit SpillFile(std::string path);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    void append(const char* bytes, std::size_t count);
    std::int64_t size() const { return size_ + static_cast<std::int64_t>(buffer_.size()); }
    // Hands the bytes from the first on to `take`, in blocks.
    void read_back(const std::function<void(const char* bytes, std::size_t count)>& take);

private:
    void flush();

    std::string path_;
    int fd_ = -1;
    std::int64_t size_ = 0; // written to the file
    std::string buffer_;    // not yet written
};

} // namespace harvester::page_fetcher
