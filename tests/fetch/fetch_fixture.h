#pragma once

#include "fetch/page_fetcher.h"
#include "support/fetch_settings.h"
#include "support/http_server.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace harvester::testing {

// An open session with the default time-outs and a single attempt per fetch (`settings`, which
// the tests open sessions anew with), a loopback server and a folder for files.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_fetcher::open_session(settings);
        ASSERT_TRUE(page_fetcher::session_open());
    }

    void TearDown() override { page_fetcher::close_session(); }

    // Serves `body` with status 200 at `path` and gives its address.
    std::string serve_body(const std::string& path, const std::string& body)
    {
        Reply reply;
        reply.body = body;
        server.serve(path, reply);
        return server.url(path);
    }

    std::string file_path(const std::string& name) const { return (folder / name).string(); }

    page_fetcher::FetchSettings settings = single_attempt_settings();
    HttpServer server{std::chrono::seconds(60)};
    TempFolder folder;
};

// `count` bytes that run through every byte value, NUL included.
inline std::string every_byte(std::size_t count)
{
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i * 7 % 256);
    return bytes;
}

// A loopback port with nothing listening on it: bound once, then given up.
inline std::uint16_t closed_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The write calls the calling thread has made so far, as the kernel counts them (syscw); none
// when the system keeps no such count.
inline std::optional<std::uint64_t> write_calls_of_this_thread()
{
    std::ifstream io("/proc/thread-self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value)
        if (name == "syscw:")
            return value;
    return std::nullopt;
}

} // namespace harvester::testing
