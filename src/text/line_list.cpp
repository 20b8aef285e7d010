#include "text/line_list.h"

#include "text/failure.h"
#include "text/line_file_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace harvester {

std::int32_t LineList::count() const
{
    return static_cast<std::int32_t>(lines_.size());
}

void LineList::check_index(std::int32_t i) const
{
    if (i < 0 || i >= count())
        fail_index(i);
}

ByteString LineList::line(std::int32_t i) const
{
    return line_ref(i);
}

const ByteString& LineList::line_ref(std::int32_t i) const
{
    check_index(i);
    return lines_[std::size_t(i)];
}

void LineList::put_line(std::int32_t i, const ByteString& s)
{
    check_index(i);
    lines_[std::size_t(i)] = s;
}

void LineList::remove_line(std::int32_t i)
{
    check_index(i);
    if (i == 0)
        lines_.pop_front();
    else
        lines_.erase(lines_.begin() + i);
}

void LineList::remove_lines(std::int32_t first, std::int32_t n)
{
    if (first < 0 || first > count())
        fail_index(first);
    if (n <= 0)
        return;
    if (n > count() - first)
        fail_index(count());
    const auto begin = lines_.begin() + first;
    lines_.erase(begin, begin + n);
}

void LineList::clear()
{
    lines_.clear();
}

void LineList::add(const ByteString& s)
{
    lines_.push_back(s);
}

void LineList::assign(std::int32_t count, const std::function<std::string_view(std::int32_t)>& line)
{
    const std::size_t kept = std::min(lines_.size(), std::size_t(std::max(count, 0)));
    for (std::size_t i = 0; i < kept; ++i)
        lines_[i].assign(line(std::int32_t(i)));
    lines_.erase(lines_.begin() + std::ptrdiff_t(kept), lines_.end());
    for (std::int32_t i = std::int32_t(kept); i < count; ++i)
        lines_.emplace_back(line(i));
}

void LineList::set_text(const ByteString& s)
{
    // The lines already in the list take the new ones, in the room they have: a page split into
    // a list that held one before (the listing's, page after page) costs no allocation per line,
    // and the heap is not made to free and find again thousands of blocks, which grows faster
    // than the page does.
    std::size_t count = 0;
    const auto add_line = [this, &count](const char* from, const char* to) {
        if (count < lines_.size())
            lines_[count].assign(from, to);
        else
            lines_.emplace_back(from, to);
        ++count;
    };
    const char* const begin = s.data();
    // The first NUL ends the text.
    const void* nul = std::memchr(begin, '\0', s.size());
    const char* const end = nul != nullptr ? static_cast<const char*>(nul) : begin + s.size();
    const auto next = [end](const char* from, char c) {
        const void* hit = std::memchr(from, c, std::size_t(end - from));
        return hit != nullptr ? static_cast<const char*>(hit) : end;
    };
    // The next CR and the next LF, each looked for again only once the read position has
    // passed it, so that the text is searched once for each.
    const char* cr = next(begin, '\r');
    const char* lf = next(begin, '\n');
    const char* pos = begin;
    while (pos < end) {
        if (cr < pos)
            cr = next(pos, '\r');
        if (lf < pos)
            lf = next(pos, '\n');
        const char* const line_end = std::min(cr, lf);
        add_line(pos, line_end);
        pos = line_end;
        if (pos < end && *pos == '\r')
            ++pos;
        if (pos < end && *pos == '\n')
            ++pos;
    }
    lines_.erase(lines_.begin() + std::ptrdiff_t(count), lines_.end());
}

ByteString LineList::text() const
{
    std::size_t size = 0;
    for (const ByteString& line : lines_)
        size += line.size() + 2;
    ByteString result;
    result.reserve(size);
    for (const ByteString& line : lines_) {
        result += line;
        result += "\r\n";
    }
    return result;
}

ByteString absolute_path(const ByteString& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    return absolute.lexically_normal().string();
}

namespace {

// The failure of a file that cannot be created or opened: "Cannot <action> file "<path>". <the
// system's text for error>".
[[noreturn]] void fail_file(const char* action, const ByteString& path, int error)
{
    throw Failure("Cannot " + std::string(action) + " file \"" + absolute_path(path) + "\". "
                  + system_error_text(error));
}

// Closes a descriptor on every way out.
struct FileDescriptor {
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

void LineList::save_to_file(const ByteString& path) const
{
    LineFileWriter file(path);
    for (const ByteString& line : lines_) {
        file.add(line.data(), line.size());
        file.end_line();
    }
    file.finish();
}

void LineList::load_from_file(const ByteString& path)
{
    set_text(file_bytes(path));
}

ByteString LineList::file_bytes(const ByteString& path)
{
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        fail_file("open", path, errno);
    ByteString bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail_file("open", path, errno);
        if (n == 0)
            break;
        bytes.append(buffer, std::size_t(n));
    }
    return bytes;
}

} // namespace harvester
