#include "store/record_files.h"

#include "text/failure.h"
#include "text/line_list.h"
#include "text/sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harvester {

namespace {

[[noreturn]] void fail_on(const char* action, const ByteString& path, int error)
{
    throw Failure("Cannot " + std::string(action) + " file \"" + absolute_path(path) + "\". "
                  + system_error_text(error));
}

// Closes a descriptor on every way out.
struct OpenFile {
    int fd;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The note of the open file, read from its start.
FileNote read_note(int fd, const ByteString& path)
{
    FileNote note;
    Sha256 digest;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail_on("read", path, errno);
        if (n == 0)
            break;
        digest.add(std::string_view(buffer, static_cast<std::size_t>(n)));
        note.size += n;
    }
    note.sha256 = digest.hex();
    return note;
}

// The file opened for reading; -1 when there is none.
int open_for_reading(const ByteString& path)
{
    if (path.find('\0') != ByteString::npos)
        fail_on("read", path, EINVAL);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        fail_on("read", path, errno);
    return fd;
}

} // namespace

bool file_exists(const ByteString& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<FileNote> note_of_file(const ByteString& path)
{
    const OpenFile file{open_for_reading(path)};
    if (file.fd < 0)
        return std::nullopt;
    return read_note(file.fd, path);
}

std::optional<FileNote> sync_file(const ByteString& path)
{
    const OpenFile file{open_for_reading(path)};
    if (file.fd < 0)
        return std::nullopt;
    // The writeback starts before the file is read for its note, which the page cache serves,
    // so that the sync after it waits less.
    ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    const FileNote note = read_note(file.fd, path);
    if (::fdatasync(file.fd) != 0)
        fail_on("sync", path, errno);
    return note;
}

void sync_folder_of(const ByteString& path)
{
    const std::size_t slash = path.rfind('/');
    const ByteString folder = slash == ByteString::npos ? ByteString(".")
                              : slash == 0              ? ByteString("/")
                                                        : path.substr(0, slash);
    const OpenFile file{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (file.fd < 0 || ::fsync(file.fd) != 0)
        fail_on("sync", folder, errno);
}

} // namespace harvester
