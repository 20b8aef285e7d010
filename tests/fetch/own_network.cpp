/*
 * Moves the calling thread into a new network namespace with unshare, then brings that namespace's
 * loopback up. It reads the flags of "lo" through a short-lived UDP socket, sets IFF_UP and writes
 * them back. A refused unshare is returned as text, and any later failure throws.
 */
#include "own_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace harvester::testing {
namespace {

std::string failed(const char* step)
{
    // Reads errno at once, so it has to be called straight after the failing call, before anything
    // else can overwrite errno.
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace

std::string enter_own_network()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return failed("unshare(CLONE_NEWNET)");

    // A fresh namespace has its loopback interface down.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(failed("socket"));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string problem;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        problem = failed("SIOCGIFFLAGS lo");
    } else {
        request.ifr_flags |= IFF_UP;
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            problem = failed("SIOCSIFFLAGS lo");
    }
    ::close(fd);
    // The socket is closed before the throw, so a failed ioctl still leaves no descriptor open.
    if (!problem.empty())
        throw std::runtime_error(problem);
    return {};
}

} // namespace harvester::testing
