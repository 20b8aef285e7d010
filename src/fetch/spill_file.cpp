/*
 * Buffers appended bytes in memory and writes them to the spill file once at least 64 KiB have
 * gathered, then hands the whole file back from offset 0 through a callback. flush is the only
 * step that writes. read_back flushes first so that the bytes still buffered are included, and
 * reads with pread, which leaves the file offset where writes continue.
 */
#include "fetch/spill_file.h"

#include "fetch/io_failure.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace harvester::page_fetcher {
namespace {

// Bytes gathered before one write call, so that a large body costs few calls.
constexpr std::size_t block_size = 64 * 1024;

} // namespace

SpillFile::SpillFile(std::string path) : path_(std::move(path))
{
    // O_TRUNC empties any file already at the path, and mode 0600 lets only its owner read and
    // write it.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0)
        fail_io_errno(errno);
    buffer_.reserve(block_size);
}

SpillFile::~SpillFile()
{
    ::close(fd_);
    ::unlink(path_.c_str());
}

void SpillFile::append(const char* bytes, std::size_t count)
{
    buffer_.append(bytes, count);
    // Smaller appends accumulate, while a single append larger than a block is written out whole
    // by one flush.
    if (buffer_.size() >= block_size)
        flush();
}

void SpillFile::flush()
{
    const char* bytes = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            fail_io_errno(errno);
        // A write that takes zero bytes would repeat forever, so it is raised as a full disk.
        if (written == 0)
            fail_io(io_code::disk_full);
        bytes += written;
        left -= static_cast<std::size_t>(written);
        size_ += written;
    }
    buffer_.clear();
}

void SpillFile::read_back(const std::function<void(const char* bytes, std::size_t count)>& take)
{
    flush();
    std::string block(block_size, '\0');
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd_, block.data(), block.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail_io_errno(errno);
        if (got == 0)
            return;
        take(block.data(), static_cast<std::size_t>(got));
        offset += got;
    }
}

} // namespace harvester::page_fetcher
