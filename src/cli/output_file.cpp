/*
 * Writes an output through a temporary sibling file that mkstemp creates. finish flushes, syncs
 * and closes that file, then renames it over the target; if finish never runs, the destructor
 * deletes the temporary. Every write error becomes a Failure through fail_writing and names the
 * path the user gave, never the temporary name.
 */
#include "cli/output_file.h"

#include "text/failure.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace harvester {

void fail_writing(const std::string& name, int error)
{
    throw Failure("Cannot write \"" + name + "\". " + system_error_text(error));
}

void write_all(std::FILE* stream, const std::string& name, const std::string& piece)
{
    // fwrite returning a short count signals an error, and errno is read immediately after the
    // call.
    if (std::fwrite(piece.data(), 1, piece.size(), stream) != piece.size())
        fail_writing(name, errno);
}

// mkstemp replaces the trailing XXXXXX in place, so partial_ must be writable and must be built
// from path_, which is declared before it and therefore initialised first.
OutputFile::OutputFile(std::string path) : path_(std::move(path)), partial_(path_ + ".XXXXXX")
{
    const int fd = ::mkstemp(partial_.data());
    if (fd < 0)
        fail_writing(path_, errno);
    // mkstemp makes the file for its owner alone; the output gets what any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        // errno is saved before close and unlink run, because either of them can overwrite it.
        const int error = errno;
        ::close(fd);
        ::unlink(partial_.c_str());
        fail_writing(path_, error);
    }
}

OutputFile::~OutputFile()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        ::unlink(partial_.c_str());
    }
}

void OutputFile::finish()
{
    // file_ is cleared first so the destructor will not close or unlink a second time, even when
    // finish throws.
    std::FILE* file = std::exchange(file_, nullptr);
    int error = 0;
    // The data are flushed and synced to the disk before the rename gives them the final name.
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
        error = errno;
    // The first error is kept, but fclose still runs so that the stream is released.
    if (std::fclose(file) != 0 && error == 0)
        error = errno;
    // rename replaces any existing file at path_ in a single step, and it is skipped after an
    // earlier error.
    if (error == 0 && ::rename(partial_.c_str(), path_.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(partial_.c_str());
        fail_writing(path_, error);
    }
}

} // namespace harvester
