// The picture file: replaced when present, written with a write call for each piece, and every
// file step that fails raises the I/O failure with its code, after the address was opened.
#include "fetch_fixture.h"

#include "fetch/io_failure.h"
#include "support/folder_faults.h"
#include "text/failure.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

using namespace harvester;
using namespace harvester::testing;

namespace {

namespace fs = std::filesystem;

// Expects `run` to raise the I/O failure with `code` and `message`.
void expect_io_failure(const std::function<void()>& run, int code, const std::string& message)
{
    try {
        run();
        ADD_FAILURE() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.io_code(), code);
        EXPECT_EQ(std::string(failure.what()), message);
    }
}

TEST_F(FetchTest, ExistingFileIsReplaced)
{
    const std::string path = file_path("picture.jpg");
    write_file(path, std::string(5000, 'x'));
    EXPECT_EQ(page_fetcher::fetch_to_file(serve_body("/new", "new bytes"), path), 9);
    EXPECT_EQ(read_file(path), "new bytes");
}

struct CreateCase {
    const char* row;
    std::string path;
    int code;
    std::string message;
};

// Each path fails at the file's creation, after the address was opened, and no file appears.
void expect_creation_failures(const HttpServer& server, const std::string& address,
                              const std::vector<CreateCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const bool existed = fs::exists(c.path);
        const auto before = server.requests().size();
        expect_io_failure([&] { page_fetcher::fetch_to_file(address, c.path); }, c.code, c.message);
        EXPECT_EQ(server.requests().size(), before + 1); // the address is opened before the file
        EXPECT_EQ(fs::exists(c.path), existed);
    }
}

} // namespace

TEST_F(FetchTest, FileThatCannotBeCreatedIsAFailure)
{
    write_file(file_path("a-file"), "");
    fs::create_directory(file_path("a-folder"));
    expect_creation_failures(
        server, serve_body("/picture", "picture bytes"),
        {
            {"folder that does not exist", file_path("missing/p.jpg"), 3, "Invalid filename"},
            {"a file where the folder should be", file_path("a-file/p.jpg"), 3, "Invalid filename"},
            {"empty path", "", 3, "Invalid filename"},
            {"a folder in the way", file_path("a-folder"), EISDIR,
             "I/O error " + std::to_string(EISDIR)},
        });
}

TEST_F(FetchTest, FileThatMayNotBeWrittenIsAccessDenied)
{
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto everyone_passes =
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(folder.path(), everyone_passes, fs::perm_options::add);
    write_file(file_path("read-only.jpg"), "old");
    fs::permissions(file_path("read-only.jpg"), read_only);
    fs::create_directory(file_path("locked"));
    fs::permissions(file_path("locked"), read_only | everyone_passes);
    const std::string address = serve_body("/picture", "picture bytes");

    // As root any file may be written whatever its bits say: the file steps run as nobody.
    ActingAsNobody user;
    if (user.failed())
        GTEST_SKIP() << "cannot act as an ordinary user for whom the bits count: " << user.why();
    expect_creation_failures(
        server, address,
        {
            {"read-only file in the way", file_path("read-only.jpg"), 5, "File access denied"},
            {"folder that may not be written", file_path("locked/p.jpg"), 5, "File access denied"},
        });
    EXPECT_EQ(read_file(file_path("read-only.jpg")), "old");
}

TEST_F(FetchTest, EachPieceOfAtMostOneKilobyteIsWrittenWithItsOwnWriteCall)
{
    // The fetch runs on this thread, and libcurl's sends to the socket are no write calls: what
    // the count grows by is the file's writes, at least one for every 1024 bytes.
    const std::string body = every_byte(10000);
    const std::string address = serve_body("/big", body);
    const std::string path = file_path("big.jpg");
    constexpr std::uint64_t least_writes = (10000 + 1023) / 1024;

    const std::optional<std::uint64_t> before = write_calls_of_this_thread();
    if (!before)
        GTEST_SKIP() << "no count of the thread's write calls in /proc/thread-self/io";
    EXPECT_EQ(page_fetcher::fetch_to_file(address, path), 10000);
    const std::optional<std::uint64_t> after = write_calls_of_this_thread();

    ASSERT_TRUE(after.has_value());
    EXPECT_GE(*after - *before, least_writes);
    EXPECT_EQ(read_file(path), body);
}

TEST_F(FetchTest, ShortWriteIsDiskFullAndKeepsWhatWasWritten)
{
    // A file size limit makes the system store only part of the second piece.
    const std::string body = every_byte(2500);
    const std::string address = serve_body("/big", body);
    const std::string path = file_path("big.jpg");
    {
        const FileSizeLimit limit(1500);
        expect_io_failure([&] { page_fetcher::fetch_to_file(address, path); }, 101, "Disk full");
    }
    EXPECT_EQ(read_file(path), body.substr(0, 1500));
}

TEST_F(FetchTest, NoFileHandleLeftIsTooManyOpenFiles)
{
    // The last fetch finds every free handle taken; it needs a new one only for the file, as
    // the fetch before it left the connection open. The first fetch fails at the file as the
    // last will, so that the sanitizers meet the types involved while they still have
    // handles to inspect them with; its failure costs the connection, hence two.
    const std::string address = serve_body("/p", "picture");
    expect_io_failure([&] { page_fetcher::fetch_to_file(address, file_path("missing/p.jpg")); }, 3,
                      "Invalid filename");
    ASSERT_EQ(page_fetcher::fetch_to_file(address, file_path("first.jpg")), 7);
    // The server, in this process, has let the first connection go: no descriptor comes free
    // while every one is taken.
    ASSERT_TRUE(server.wait_for_open_connections(1, std::chrono::seconds(10)));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(0)) >= 0;)
        taken.push_back(fd);
    const int why = errno;

    expect_io_failure([&] { page_fetcher::fetch_to_file(address, file_path("p.jpg")); }, 4,
                      "Too many open files");

    for (int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(why, EMFILE);
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_FALSE(fs::exists(file_path("p.jpg")));
}
