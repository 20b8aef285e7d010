#include "support/postgres_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace harvester::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* packaged_binaries = "/usr/lib/postgresql";
constexpr const char* unprivileged_user = "nobody";
constexpr const char* superuser = "harvester";
// The socket's name, .s.PGSQL.<port>; no TCP port is opened.
constexpr const char* port = "5432";

constexpr auto initdb_limit = 120s;
constexpr auto start_limit = 60s;
constexpr auto stop_limit = 60s;
constexpr auto poll_interval = 20ms;

// The newest packaged version's bin folder that holds the server's programs.
std::filesystem::path server_binaries()
{
    std::vector<std::filesystem::path> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(packaged_binaries, ignored)) {
        const std::filesystem::path bin = entry.path() / "bin";
        if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "postgres")
            && std::filesystem::exists(bin / "pg_ctl"))
            found.push_back(bin);
    }
    if (found.empty())
        throw std::runtime_error(std::string("No PostgreSQL server: no initdb, postgres and pg_ctl "
                                             "in ")
                                 + packaged_binaries
                                 + "/*/bin. scripts/install-deps installs the package postgresql.");
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.parent_path().filename().string())
               < std::stoi(b.parent_path().filename().string());
    });
    return found.back();
}

// Whom the server runs as: the user nobody when the tests run as root, the tests' user else.
struct Account {
    bool switch_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Account server_account()
{
    if (::geteuid() != 0)
        return {};
    const passwd* user = ::getpwnam(unprivileged_user);
    if (user == nullptr)
        throw std::runtime_error(std::string("No user ") + unprivileged_user
                                 + " to run the PostgreSQL server as");
    return {true, user->pw_uid, user->pw_gid};
}

// Starts `arguments` as `account`, its output appended to `log`. With `die_with_parent` the
// child is killed when the thread that started it ends.
pid_t spawn(const std::vector<std::string>& arguments, const std::filesystem::path& log,
            const Account& account, bool die_with_parent)
{
    // Everything the child needs is made before the fork: after it, the child only calls
    // functions that are safe there.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0)
        throw std::runtime_error("Cannot open " + log.string());
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (account.switch_user
            && (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0
                || ::setuid(account.uid) != 0))
            ::_exit(126);
        // After the change of user, which clears it.
        if (die_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(in);
    if (child < 0)
        throw std::runtime_error("Cannot start " + arguments[0]);
    return child;
}

// The child's exit status once it ended, or nothing while it runs.
std::optional<int> ended(pid_t child)
{
    int status = 0;
    const pid_t result = ::waitpid(child, &status, WNOHANG);
    if (result == 0)
        return std::nullopt;
    return result == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the child's end; kills it when `limit` passes first.
int wait_bounded(pid_t child, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (const std::optional<int> status = ended(child))
            return *status;
        std::this_thread::sleep_for(poll_interval);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

std::string log_text(const std::filesystem::path& log)
{
    try {
        return read_file(log);
    } catch (const std::exception&) {
        return "";
    }
}

std::string quoted_value(const std::string& value)
{
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// What the reaper runs, with the folder as $1: it waits until its end of the pipe closes, then
// until the server's postmaster (named in its pid file) has gone, and removes the folder; the
// server's last processes may still be leaving it, hence the few tries.
constexpr const char* reaper_script =
    "read -r _; "
    "pid=$(head -n 1 \"$1/data/postmaster.pid\" 2>/dev/null); "
    "while [ -n \"$pid\" ] && kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done; "
    "for try in 1 2 3 4 5 6 7 8 9 10; do "
    "rm -rf \"$1\" 2>/dev/null; [ -e \"$1\" ] || break; sleep 0.2; done";

} // namespace

PostgresServer::FolderReaper::FolderReaper(const std::filesystem::path& folder)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("Cannot make a pipe for the server's reaper");
    const std::string path = folder.string();
    const char* const argv[] = {"/bin/sh", "-c", reaper_script, "reaper", path.c_str(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
        // A session of its own, so that what ends the tests' process group spares it.
        ::setsid();
        ::dup2(ends[0], 0);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(ends[0]);
    if (pid_ < 0) {
        ::close(ends[1]);
        throw std::runtime_error("Cannot start the server's reaper");
    }
    pipe_ = ends[1];
}

PostgresServer::FolderReaper::~FolderReaper()
{
    ::close(pipe_);
    wait_bounded(pid_, stop_limit);
}

PostgresServer::PostgresServer()
    : reaper_(folder_.path()), bin_(server_binaries()), data_(folder_ / "data")
{
    const Account account = server_account();
    if (account.switch_user && ::chown(folder_.path().c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("Cannot give " + folder_.path().string() + " to "
                                 + unprivileged_user);
    const std::filesystem::path log = folder_ / "server.log";

    const pid_t initdb = spawn({(bin_ / "initdb").string(), "-D", data_.string(), "-U", superuser,
                                "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
                               log, account, false);
    if (wait_bounded(initdb, initdb_limit) != 0)
        throw std::runtime_error("initdb failed: " + log_text(log));

    // No TCP port; nothing needs to survive a crash of a test's own cluster.
    postmaster_ = spawn({(bin_ / "postgres").string(), "-D", data_.string(), "-p", port, "-k",
                         folder_.path().string(), "-c", "listen_addresses=", "-c", "fsync=off",
                         "-c", "shared_buffers=16MB"},
                        log, account, true);
    const std::string ping = connection_string();
    const auto deadline = Clock::now() + start_limit;
    while (PQping(ping.c_str()) != PQPING_OK) {
        if (ended(postmaster_) || Clock::now() >= deadline) {
            stop();
            throw std::runtime_error("The PostgreSQL server did not start: " + log_text(log));
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

PostgresServer::~PostgresServer()
{
    stop();
}

void PostgresServer::stop()
{
    if (postmaster_ < 0)
        return;
    if (!ended(postmaster_)) {
        const pid_t pg_ctl = spawn({(bin_ / "pg_ctl").string(), "stop", "-D", data_.string(), "-m",
                                    "immediate", "-w", "-t", "30"},
                                   folder_ / "server.log", server_account(), false);
        wait_bounded(pg_ctl, stop_limit);
        // Ended by pg_ctl, or killed when it could not.
        wait_bounded(postmaster_, stop_limit);
    }
    postmaster_ = -1;
}

std::string PostgresServer::connection_string(const std::string& database) const
{
    return "host=" + quoted_value(folder_.path().string()) + " port=" + port + " user=" + superuser
           + " dbname=" + quoted_value(database);
}

namespace {

class SharedServer : public ::testing::Environment {
public:
    PostgresServer& server()
    {
        if (!server_ && !failure_.empty())
            throw std::runtime_error(failure_);
        if (!server_) {
            try {
                server_ = std::make_unique<PostgresServer>();
            } catch (const std::exception& e) {
                failure_ = e.what();
                throw;
            }
        }
        return *server_;
    }
    void TearDown() override { server_.reset(); }

private:
    std::unique_ptr<PostgresServer> server_;
    std::string failure_;
};

SharedServer* const shared_server =
    static_cast<SharedServer*>(::testing::AddGlobalTestEnvironment(new SharedServer));

} // namespace

PostgresServer& shared_postgres_server()
{
    return shared_server->server();
}

} // namespace harvester::testing
