// A library for LD_PRELOAD that records what a program does to the files of one folder, for the
// tests of the order in which a harvest makes its files durable. Each event is one line of the
// log named by HARVESTER_SYNC_LOG:
//
//     C path   the file was created (it was not there before the open)
//     W path   bytes were written to it, or it was truncated
//     N path   the bytes about to be written to the database (zevaro.mdb or a log of it) name
//              the picture at path ("images/00000012.jpg"), and so its record
//     B path   a sync of it begins: what is written from here on, from any thread, the sync
//              may miss
//     S path   it was synced (fsync or fdatasync), a folder as much as a file
//     F path   the file system holding it was synced (syncfs), every file and entry on it
//     H path   a sync of the file system or of a folder is held back (see below)
//     D path   it was removed
//     R from\tto  it was renamed over a file that was there
//     M from\tto  it was renamed to a name that was free
//
// Where HARVESTER_SYNC_HOLD names a file, each sync of a file system or of a folder waits, after
// its B line, until that file exists (at most 60 s), so that a test can act while a group is
// being synced.
//
// A rename from outside the folder into it is recorded as the new file's creation and write, one
// out of it as the file's removal.
// Only paths inside the folder HARVESTER_SYNC_FOLDER (absolute, as getcwd gives it) are
// recorded. The library calls the kernel directly and allocates nothing, so that it runs the
// same under AddressSanitizer, whose own wrappers it passes by; the program's open files are
// kept in a fixed table. The program may sync on one thread while it writes on another: each
// descriptor's path is only touched by the thread that opens or closes it.

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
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

// One event line: the kind, a path and, for a rename, the second path after a tab.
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
    std::size_t length = 2;
    const char* const parts[] = {path, second};
    for (const char* part : parts) {
        if (part == nullptr)
            continue;
        if (part != path)
            line[length++] = '\t';
        const std::size_t size = std::strlen(part);
        std::memcpy(line + length, part, size);
        length += size;
    }
    line[length++] = '\n';
    // One write call per line: lines of O_APPEND never mix.
    call(SYS_write, log_fd, reinterpret_cast<long>(line), static_cast<long>(length));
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

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Records each picture name that the bytes about to be written to the database hold, so that
// the replay can tell whose record a write stores: "images/" and 8 digits, then ".jpg".
void note_named(int fd, const void* bytes, std::size_t count)
{
    const char* path = path_of(fd);
    const char* folder = ::getenv("HARVESTER_SYNC_FOLDER");
    if (path == nullptr || folder == nullptr)
        return;
    const char* name = std::strrchr(path, '/');
    if (name == nullptr || !starts_with(name + 1, "zevaro.mdb"))
        return;
    constexpr char prefix[] = "images/";
    constexpr std::size_t prefix_size = sizeof prefix - 1;
    constexpr std::size_t name_size = prefix_size + 8 + 4;
    const char* text = static_cast<const char*>(bytes);
    for (std::size_t i = 0; i + name_size <= count; ++i) {
        if (std::memcmp(text + i, prefix, prefix_size) != 0)
            continue;
        bool digits = true;
        for (std::size_t k = 0; k < 8; ++k)
            digits = digits && is_digit(text[i + prefix_size + k]);
        if (!digits || std::memcmp(text + i + prefix_size + 8, ".jpg", 4) != 0)
            continue;
        char picture[path_room];
        const std::size_t folder_size = std::strlen(folder);
        if (folder_size + 1 + name_size + 1 > path_room)
            return;
        std::memcpy(picture, folder, folder_size);
        picture[folder_size] = '/';
        std::memcpy(picture + folder_size + 1, text + i, name_size);
        picture[folder_size + 1 + name_size] = '\0';
        record('N', picture);
        i += name_size - 1;
    }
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

// Holds a sync back until the file HARVESTER_SYNC_HOLD exists.
void hold(const char* path)
{
    const char* gate = ::getenv("HARVESTER_SYNC_HOLD");
    if (gate == nullptr)
        return;
    bool held = false;
    for (int waited = 0; waited < 6000; ++waited) {
        if (call(SYS_faccessat, AT_FDCWD, reinterpret_cast<long>(gate), F_OK) == 0)
            return;
        if (!held)
            record('H', path);
        held = true;
        const struct timespec pause = {0, 10 * 1000 * 1000};
        call(SYS_nanosleep, reinterpret_cast<long>(&pause), 0);
    }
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
    note_named(fd, bytes, count);
    note('W', fd);
    return done(call(SYS_write, fd, reinterpret_cast<long>(bytes), static_cast<long>(count)));
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset)
{
    note_named(fd, bytes, count);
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
    for (int i = 0; i < count; ++i)
        note_named(fd, pieces[i].iov_base, pieces[i].iov_len);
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
    note('B', fd);
    struct stat info {};
    if (path_of(fd) != nullptr && call(SYS_fstat, fd, reinterpret_cast<long>(&info)) == 0
        && S_ISDIR(info.st_mode))
        hold(path_of(fd));
    const long result = call(SYS_fsync, fd);
    if (result == 0)
        note('S', fd);
    return static_cast<int>(done(result));
}

int fdatasync(int fd)
{
    note('B', fd);
    const long result = call(SYS_fdatasync, fd);
    if (result == 0)
        note('S', fd);
    return static_cast<int>(done(result));
}

int syncfs(int fd)
{
    const char* path = path_of(fd);
    record('B', path != nullptr ? path : "?");
    hold(path != nullptr ? path : "?");
    const long result = call(SYS_syncfs, fd);
    if (result == 0)
        record('F', path != nullptr ? path : "?");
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
    const bool from_inside = folder_path(from, absolute_from);
    const bool to_inside = folder_path(to, absolute_to);
    const bool replaces = call(SYS_faccessat, AT_FDCWD, reinterpret_cast<long>(to), F_OK) == 0;
    const long result = call(SYS_renameat, AT_FDCWD, reinterpret_cast<long>(from), AT_FDCWD,
                             reinterpret_cast<long>(to));
    if (result == 0) {
        if (from_inside && to_inside) {
            record(replaces ? 'R' : 'M', absolute_from, absolute_to);
        } else if (to_inside) {
            record('C', absolute_to);
            record('W', absolute_to);
        } else if (from_inside) {
            record('D', absolute_from);
        }
    }
    return static_cast<int>(done(result));
}

} // extern "C"
