// A library for LD_PRELOAD that records what a program does to the files of one folder, for the
// tests of the order in which a harvest makes its files durable. Each event is one line of the
// log named by HARVESTER_SYNC_LOG:
//
//     C path   the file was created (it was not there before the open)
//     W path   bytes were written to it, or it was truncated
//     S path   it was synced (fsync or fdatasync), a folder as much as a file
//     F path   the file system holding it was synced (syncfs), every file and entry on it
//     D path   it was removed
//     R from\tto   it was renamed to `to`, a name that was not there
//     O from\tto   it was renamed over the file `to`, which it replaced
//
// Only paths inside the folder HARVESTER_SYNC_FOLDER (absolute, as getcwd gives it) are
// recorded. The library calls the kernel directly and allocates nothing, so that it runs the
// same under AddressSanitizer, whose own wrappers it passes by; the program's open files are
// kept in a fixed table. The program under test writes its files from one thread.

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int most_files = 1024;
constexpr std::size_t path_room = 1024;

// The recorded path of each descriptor; empty when it is not one of the folder's.
char paths[most_files][path_room];

int log_fd = -2; // -2: not opened yet, -1: no log

long call(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    return ::syscall(number, a, b, c, d);
}

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void record(char kind, const char* path, const char* second = nullptr)
{
    if (log_fd == -2) {
        const char* name = ::getenv("HARVESTER_SYNC_LOG");
        log_fd = name == nullptr
                     ? -1
                     : static_cast<int>(call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(name),
                                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    }
    if (log_fd < 0)
        return;
    char line[2 * path_room + 4];
    line[0] = kind;
    line[1] = ' ';
    std::size_t length = std::strlen(path);
    std::memcpy(line + 2, path, length);
    if (second != nullptr) {
        line[2 + length++] = '\t';
        const std::size_t more = std::strlen(second);
        std::memcpy(line + 2 + length, second, more);
        length += more;
    }
    line[2 + length] = '\n';
    // One write call per line: lines of O_APPEND never mix.
    call(SYS_write, log_fd, reinterpret_cast<long>(line), static_cast<long>(length + 3));
}

// `path` made absolute against the working directory into `out`; false when it lies outside
// the recorded folder or does not fit.
bool folder_path(const char* path, char* out)
{
    const char* folder = ::getenv("HARVESTER_SYNC_FOLDER");
    if (folder == nullptr || path == nullptr)
        return false;
    std::size_t length = 0;
    if (path[0] != '/') {
        if (call(SYS_getcwd, reinterpret_cast<long>(out), path_room) < 0)
            return false;
        length = std::strlen(out);
        out[length++] = '/';
    }
    while (path[0] == '.' && path[1] == '/')
        path += 2;
    const std::size_t rest = std::strlen(path);
    if (length + rest + 1 > path_room)
        return false;
    std::memcpy(out + length, path, rest + 1);
    // A trailing "/." or "/" names the folder itself.
    length += rest;
    while (length > 1
           && (out[length - 1] == '/' || (out[length - 1] == '.' && out[length - 2] == '/')))
        out[--length] = '\0';
    const std::size_t folder_length = std::strlen(folder);
    return starts_with(out, folder) && (out[folder_length] == '\0' || out[folder_length] == '/');
}

int opened(int dirfd, const char* path, int flags, mode_t mode)
{
    char absolute[path_room];
    const bool watched = dirfd == AT_FDCWD && folder_path(path, absolute);
    bool existed = true;
    if (watched && (flags & O_CREAT) != 0)
        existed = call(SYS_faccessat, AT_FDCWD, reinterpret_cast<long>(path), F_OK) == 0;
    const long fd = call(SYS_openat, dirfd, reinterpret_cast<long>(path), flags, mode);
    if (fd < 0) {
        errno = static_cast<int>(-fd);
        return -1;
    }
    if (fd < most_files) {
        paths[fd][0] = '\0';
        if (watched) {
            std::memcpy(paths[fd], absolute, std::strlen(absolute) + 1);
            if (!existed)
                record('C', absolute);
            if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY)
                record('W', absolute);
        }
    }
    return static_cast<int>(fd);
}

mode_t mode_of(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

const char* path_of(int fd)
{
    return fd >= 0 && fd < most_files && paths[fd][0] != '\0' ? paths[fd] : nullptr;
}

void note(char kind, int fd)
{
    if (const char* path = path_of(fd))
        record(kind, path);
}

ssize_t done(long value)
{
    if (value < 0) {
        errno = static_cast<int>(-value);
        return -1;
    }
    return value;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return opened(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return opened(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return opened(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return opened(dirfd, path, flags, mode);
}

int close(int fd)
{
    if (fd >= 0 && fd < most_files)
        paths[fd][0] = '\0';
    return static_cast<int>(done(call(SYS_close, fd)));
}

ssize_t write(int fd, const void* bytes, size_t count)
{
    note('W', fd);
    return done(call(SYS_write, fd, reinterpret_cast<long>(bytes), static_cast<long>(count)));
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset)
{
    note('W', fd);
    return done(
        call(SYS_pwrite64, fd, reinterpret_cast<long>(bytes), static_cast<long>(count), offset));
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset)
{
    return pwrite(fd, bytes, count, offset);
}

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    note('W', fd);
    return done(call(SYS_writev, fd, reinterpret_cast<long>(pieces), count));
}

int ftruncate(int fd, off_t length)
{
    note('W', fd);
    return static_cast<int>(done(call(SYS_ftruncate, fd, length)));
}

int ftruncate64(int fd, off_t length)
{
    return ftruncate(fd, length);
}

int fsync(int fd)
{
    const long result = call(SYS_fsync, fd);
    if (result == 0)
        note('S', fd);
    return static_cast<int>(done(result));
}

int fdatasync(int fd)
{
    const long result = call(SYS_fdatasync, fd);
    if (result == 0)
        note('S', fd);
    return static_cast<int>(done(result));
}

int syncfs(int fd)
{
    const long result = call(SYS_syncfs, fd);
    if (result == 0) {
        const char* path = path_of(fd);
        record('F', path != nullptr ? path : "?");
    }
    return static_cast<int>(done(result));
}

int unlink(const char* path)
{
    char absolute[path_room];
    const long result = call(SYS_unlinkat, AT_FDCWD, reinterpret_cast<long>(path), 0);
    if (result == 0 && folder_path(path, absolute))
        record('D', absolute);
    return static_cast<int>(done(result));
}

int rename(const char* from, const char* to)
{
    char absolute_from[path_room];
    char absolute_to[path_room];
    const bool replaces = call(SYS_faccessat, AT_FDCWD, reinterpret_cast<long>(to), F_OK) == 0;
    const long result = call(SYS_renameat, AT_FDCWD, reinterpret_cast<long>(from), AT_FDCWD,
                             reinterpret_cast<long>(to));
    // The new name is a new entry in its folder, holding what the old name held.
    if (result == 0 && folder_path(to, absolute_to)) {
        if (!folder_path(from, absolute_from))
            std::memcpy(absolute_from, "?", 2);
        record(replaces ? 'O' : 'R', absolute_from, absolute_to);
    }
    return static_cast<int>(done(result));
}

} // extern "C"
