#pragma once

#include "fetch/page_fetcher.h"
#include "support/scoped_fetch_settings.h"
#include "support/http_server.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace harvester::testing {

// An open session with the default time-outs and a single attempt per fetch, a loopback server
// and a folder for files.
class FetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_fetcher::open_session();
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

    ScopedFetchSettings settings{{}, single_attempt};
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

} // namespace harvester::testing
