#include "harvest/harvest_log.h"

#include "text/failure.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace harvester::harvest_log {

namespace {

std::string log_file = default_file;
bool trouble_reported = false;

std::string local_time()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, size);
}

// Writes `line` with one append; errno when that fails, 0 when it is written.
int append(const std::string& line)
{
    const int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int error = 0;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(fd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

} // namespace

void set_file(std::string path)
{
    log_file = path.empty() ? std::string(default_file) : std::move(path);
    trouble_reported = false;
}

std::string file()
{
    return log_file;
}

void write_line(const std::string& text)
{
    const int error = append(local_time() + " " + text + "\n");
    if (error != 0 && !trouble_reported) {
        trouble_reported = true;
        std::fprintf(stderr, "harvester: cannot write the log \"%s\". %s; the harvest goes on\n",
                     log_file.c_str(), system_error_text(error).c_str());
        std::fflush(stderr);
    }
}

} // namespace harvester::harvest_log
