#include "store/record_files.h"

#include "text/failure.h"
#include "text/line_list.h"
#include "text/sha256.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

FileSyncs::FileSyncs(FileSyncs&& other) noexcept : folders_(std::move(other.folders_))
{
    other.folders_.clear();
}

FileSyncs& FileSyncs::operator=(FileSyncs&& other) noexcept
{
    if (this != &other) {
        let_go();
        folders_ = std::move(other.folders_);
        other.folders_.clear();
    }
    return *this;
}

GroupSync FileSyncs::folder_of_file(const ByteString& path)
{
    const ByteString folder = folder_of(path);
    const auto known = std::find_if(folders_.begin(), folders_.end(),
                                    [&](const OpenFolder& open) { return open.path == folder; });
    // A folder that is gone holds no file to sync either way.
    GroupSync way = GroupSync::each_file;
    if (known != folders_.end()) {
        way = known->way;
    } else {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT)
            fail_folder("open", folder, errno);
        if (fd >= 0) {
            way = group_sync_of(fd);
            folders_.push_back({fd, folder, way});
        }
    }
    return way;
}

std::optional<FileNote> FileSyncs::add(const ByteString& path)
{
    const GroupSync way = folder_of_file(path);
    // The note is read from the page cache. Starting each file's writeback here as well
    // (sync_file_range) made the harvest no faster: the kernel writes the files while the group
    // fills, and the submissions cost time of their own.
    const OpenFile file{open_for_reading(path)};
    if (file.fd < 0)
        return std::nullopt;
    const FileNote note = read_note(file.fd, path);
    // Where no syncfs would take them, the file's bytes go to the disk now: before it takes a
    // record's name by a rename, and before its folder is synced.
    if (way == GroupSync::each_file && ::fdatasync(file.fd) != 0)
        fail_on("sync", path, errno);
    return note;
}

std::optional<FileNote> FileSyncs::add_written(const ByteString& path,
                                               std::optional<FileNote> written)
{
    const GroupSync way = folder_of_file(path);
    if (written && way == GroupSync::each_file) {
        const OpenFile file{open_for_reading(path)};
        if (file.fd >= 0 && ::fdatasync(file.fd) != 0)
            fail_on("sync", path, errno);
    }
    return written;
}

void FileSyncs::sync()
{
    const std::vector<OpenFolder> folders = std::move(folders_);
    folders_.clear();
    int error = 0;
    ByteString failed;
    // html/ and images/ are mostly on one file system, which one sync takes whole.
    std::vector<dev_t> synced;
    for (const OpenFolder& folder : folders) {
        if (error == 0 && folder.way == GroupSync::each_file) {
            if (::fsync(folder.fd) != 0) {
                error = errno;
                failed = folder.path;
            }
        } else if (error == 0) {
            struct stat info {};
            const bool known =
                ::fstat(folder.fd, &info) == 0
                && std::find(synced.begin(), synced.end(), info.st_dev) != synced.end();
            if (!known) {
                if (::syncfs(folder.fd) != 0) {
                    error = errno;
                    failed = folder.path;
                }
                synced.push_back(info.st_dev);
            }
        }
        ::close(folder.fd);
    }
    if (error != 0)
        fail_folder("sync", failed, error);
}

void FileSyncs::let_go()
{
    for (const OpenFolder& folder : folders_)
        ::close(folder.fd);
    folders_.clear();
}

void sync_folder_of(const ByteString& path)
{
    sync_folder(folder_of(path));
}

} // namespace harvester
