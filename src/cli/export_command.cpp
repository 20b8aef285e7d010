#include "cli/export_command.h"

#include "cli/terminal_host.h"
#include "store/postgres/pg_table_export.h"
#include "store/sqlite/product_store.h"
#include "text/failure.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace harvester {

namespace {

[[noreturn]] void fail_writing(const std::string& name, int error)
{
    throw Failure("Cannot write \"" + name + "\". " + system_error_text(error));
}

// The output file, written under a name of its own beside it and renamed over it at the end,
// so that a failed or interrupted export leaves an earlier file as it was.
class OutputFile {
public:
    explicit OutputFile(std::string path) : path_(std::move(path)), partial_(path_ + ".XXXXXX")
    {
        const int fd = ::mkstemp(partial_.data());
        if (fd < 0)
            fail_writing(path_, errno);
        // mkstemp makes the file for its owner alone; the export gets what any new file gets.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        file_ = ::fdopen(fd, "wb");
        if (file_ == nullptr) {
            const int error = errno;
            ::close(fd);
            ::unlink(partial_.c_str());
            fail_writing(path_, error);
        }
    }
    ~OutputFile()
    {
        if (file_ != nullptr) {
            std::fclose(file_);
            ::unlink(partial_.c_str());
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return file_; }
    const std::string& path() const { return path_; }

    void finish()
    {
        std::FILE* file = std::exchange(file_, nullptr);
        int error = 0;
        if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
            error = errno;
        if (std::fclose(file) != 0 && error == 0)
            error = errno;
        if (error == 0 && ::rename(partial_.c_str(), path_.c_str()) != 0)
            error = errno;
        if (error != 0) {
            ::unlink(partial_.c_str());
            fail_writing(path_, error);
        }
    }

private:
    std::string path_;
    std::string partial_;
    std::FILE* file_ = nullptr;
};

void write_all(std::FILE* stream, const std::string& name, const std::string& piece)
{
    if (std::fwrite(piece.data(), 1, piece.size(), stream) != piece.size())
        fail_writing(name, errno);
}

// The table of the shared database, or of zevaro.mdb.
void export_from(const std::string& database, const ExportRequest& request, const ExportSink& write)
{
    if (database.empty())
        export_table(ProductStore::default_database, request, write);
    else
        export_pg_table(database, request, write);
}

} // namespace

int run_export(const ExportRequest& request, const std::string& database,
               const std::string& output_file, std::FILE* out, std::FILE* err)
{
    try {
        if (output_file.empty()) {
            export_from(database, request, [&](const std::string& piece) {
                write_all(out, "standard output", piece);
            });
            if (std::fflush(out) != 0)
                fail_writing("standard output", errno);
            return 0;
        }
        OutputFile file(output_file);
        export_from(database, request, [&](const std::string& piece) {
            write_all(file.stream(), file.path(), piece);
        });
        file.finish();
    } catch (const std::exception& failure) {
        write_failure(err, failure);
        return 1;
    }
    return 0;
}

} // namespace harvester
