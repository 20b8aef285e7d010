/*
 * Gathers bytes into a 64 KiB block and sends them to the descriptor. Every byte that reaches the
 * file passes through write_bytes, which also counts the size and feeds the digest, so size() and
 * sha256() are complete only after finish().
 */
#include "text/line_file_writer.h"

#include "text/failure.h"
#include "text/line_list.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace harvester {

namespace {

constexpr std::size_t block_size = 64 * 1024;

} // namespace

LineFileWriter::LineFileWriter(const ByteString& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
{
    if (fd_ < 0) {
        const int error = errno;
        throw Failure("Cannot create file \"" + absolute_path(path) + "\". "
                      + system_error_text(error));
    }
    block_.reserve(block_size);
}

LineFileWriter::~LineFileWriter()
{
    ::close(fd_);
}

void LineFileWriter::add(const char* bytes, std::size_t count)
{
    // The gathered bytes go out first whenever the new part would overflow the block, which keeps
    // the file in the order the parts were added.
    if (block_.size() + count > block_size && !block_.empty())
        write_out();
    // A part of 64 KiB or more skips the block; the write_out before it empties the block so that
    // earlier bytes come first.
    if (count >= block_size) {
        // A long part goes out from where it is, not through the block.
        write_out();
        write_bytes(bytes, count);
        return;
    }
    block_.append(bytes, count);
}

void LineFileWriter::end_line()
{
    add("\r\n", 2);
}

void LineFileWriter::finish()
{
    write_out();
}

void LineFileWriter::write_out()
{
    write_bytes(block_.data(), block_.size());
    block_.clear();
}

void LineFileWriter::write_bytes(const char* bytes, std::size_t count)
{
    digest_.add(std::string_view(bytes, count));
    size_ += static_cast<std::int64_t>(count);
    std::size_t written = 0;
    // Loops because write may take only part of the bytes; EINTR retries, and an error or a zero
    // write fails.
    while (written < count) {
        const ssize_t n = ::write(fd_, bytes + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Failure("Stream write error");
        written += std::size_t(n);
    }
}

} // namespace harvester
