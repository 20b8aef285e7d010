/*
 * Appends time-stamped lines to the harvest log, opening the file anew with O_APPEND for each
 * line. A failed write is reported on stderr once, and the harvest goes on.
 */
#include "harvest/harvest_log.h"

#include "text/failure.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace harvester {

namespace {

std::string local_time()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[32];
    // Gives "YYYY-MM-DD HH:MM:SS", nineteen characters. If strftime fails it returns 0 and the
    // stamp is empty.
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, size);
}

// Writes `line` with one append; errno when that fails, 0 when it is written.
int append(const std::string& file, const std::string& line)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int error = 0;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(fd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno of its own, so it is reported as ENOSPC. A partial
        // write just loops on the rest.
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

HarvestLog::HarvestLog(std::string file)
    : file_(file.empty() ? std::string(default_file) : std::move(file))
{
}

void HarvestLog::write_line(const std::string& text) const
{
    const int error = append(file_, local_time() + " " + text + "\n");
    // The flag sits behind a pointer, so this const method can set it. Once it is set, later
    // failures are not reported.
    if (error != 0 && !*trouble_reported_) {
        *trouble_reported_ = true;
        std::fprintf(stderr, "harvester: cannot write the log \"%s\". %s; the harvest goes on\n",
                     file_.c_str(), system_error_text(error).c_str());
        std::fflush(stderr);
    }
}

} // namespace harvester
