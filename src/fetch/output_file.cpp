/*
 * Writes a body to a path with POSIX calls, piece by piece, keeping a running size and SHA-256;
 * create() must come before write_piece() or truncate().
 */
#include "fetch/output_file.h"

#include "fetch/io_failure.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace harvester::page_fetcher {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void OutputFile::create()
{
    // A NUL would silently cut the name short.
    if (path_.find('\0') != std::string::npos)
        fail_io(io_code::invalid_filename);
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        fail_io_errno(errno);
    fd_ = fd;
    created_ = true;
    size_ = 0;
    digest_ = Sha256();
}

void OutputFile::write_piece(const char* bytes, std::size_t count)
{
    ssize_t written;
    // A write interrupted by a signal is tried again; a short write is not resumed.
    do
        written = ::write(fd_, bytes, count);
    while (written < 0 && errno == EINTR);
    if (written < 0)
        fail_io_errno(errno);
    if (static_cast<std::size_t>(written) < count)
        fail_io(io_code::disk_full);
    digest_.add(std::string_view(bytes, count));
    size_ += static_cast<std::int64_t>(count);
}

void OutputFile::truncate()
{
    // ftruncate leaves the offset where it was, so without the lseek the next piece would land
    // past a hole.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        fail_io_errno(errno);
    size_ = 0;
    digest_ = Sha256();
}

void OutputFile::close()
{
    const int fd = fd_;
    // fd_ is cleared before the check, so after a failing close the destructor does not close it
    // again.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        fail_io_errno(errno);
}

} // namespace harvester::page_fetcher
