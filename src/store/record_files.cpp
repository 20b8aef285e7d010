#include "store/record_files.h"

#include "text/failure.h"
#include "text/line_list.h"
#include "text/sha256.h"

#include <algorithm>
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

[[noreturn]] void fail_folder(const char* action, const ByteString& folder, int error)
{
    throw Failure("Cannot " + std::string(action) + " folder \"" + absolute_path(folder) + "\". "
                  + system_error_text(error));
}

ByteString folder_of(const ByteString& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == ByteString::npos ? ByteString(".")
           : slash == 0              ? ByteString("/")
                                     : path.substr(0, slash);
}

// A folder that is gone keeps no entry to sync.
void sync_folder(const ByteString& folder)
{
    const OpenFile file{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if ((file.fd < 0 && errno != ENOENT) || (file.fd >= 0 && ::fsync(file.fd) != 0))
        fail_folder("sync", folder, errno);
}

} // namespace

std::optional<FileNote> note_of_file(const ByteString& path)
{
    const OpenFile file{open_for_reading(path)};
    if (file.fd < 0)
        return std::nullopt;
    return read_note(file.fd, path);
}

FileSyncs::~FileSyncs()
{
    let_go();
}

std::optional<FileNote> FileSyncs::add(const ByteString& path)
{
    const ByteString folder = folder_of(path);
    const bool known = std::any_of(folders_.begin(), folders_.end(),
                                   [&](const auto& open) { return open.second == folder; });
    if (!known) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT)
            fail_folder("open", folder, errno);
        if (fd >= 0)
            folders_.emplace_back(fd, folder);
    }
    // The note is read from the page cache. Starting each file's writeback here as well
    // (sync_file_range) made the harvest no faster: the kernel writes the files while the group
    // fills, and the submissions cost time of their own.
    const OpenFile file{open_for_reading(path)};
    if (file.fd < 0)
        return std::nullopt;
    return read_note(file.fd, path);
}

void FileSyncs::sync()
{
    const std::vector<std::pair<int, ByteString>> folders = std::move(folders_);
    folders_.clear();
    int error = 0;
    ByteString failed;
    // html/ and images/ are mostly on one file system, which one sync takes whole.
    std::vector<dev_t> synced;
    for (const auto& [fd, folder] : folders) {
        struct stat info {};
        const bool known = ::fstat(fd, &info) == 0
                           && std::find(synced.begin(), synced.end(), info.st_dev) != synced.end();
        if (error == 0 && !known) {
            if (::syncfs(fd) != 0) {
                error = errno;
                failed = folder;
            }
            synced.push_back(info.st_dev);
        }
        ::close(fd);
    }
    if (error != 0)
        fail_folder("sync", failed, error);
}

void FileSyncs::let_go()
{
    for (const auto& folder : folders_)
        ::close(folder.first);
    folders_.clear();
}

void sync_folder_of(const ByteString& path)
{
    sync_folder(folder_of(path));
}

} // namespace harvester
