#pragma once

#include "support/temp_folder.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace harvester::testing {

// A PostgreSQL server of the tests' own, from the Debian package's binaries
// (/usr/lib/postgresql/*/bin): a cluster made by initdb in a temporary folder, the server
// listening on a Unix socket in that folder and on no TCP port, trusting its one user. Run as
// root, the tests run it as the unprivileged user nobody, as PostgreSQL requires.
//
// The server is a child of the thread that starts it and is killed when that thread ends, so
// that even a killed test leaves no server running, and a reaper process removes the folder
// then. The destructor stops it with pg_ctl stop -m immediate and removes the folder. Every wait is
// bounded; a server that does not start fails with what it said.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A libpq connection string for `database` on this server.
    std::string connection_string(const std::string& database = "postgres") const;
    const std::filesystem::path& socket_folder() const { return folder_.path(); }

private:
    // Removes the folder once the process that started the server has ended, however it ended,
    // and the server with it: a killed test leaves nothing behind either.
    class FolderReaper {
    public:
        explicit FolderReaper(const std::filesystem::path& folder);
        // Lets the reaper go; it finds nothing left to remove.
        ~FolderReaper();
        FolderReaper(const FolderReaper&) = delete;
        FolderReaper& operator=(const FolderReaper&) = delete;

    private:
        int pipe_ = -1; // the reaper waits for this end to close
        pid_t pid_ = -1;
    };

    void stop();

    TempFolder folder_;
    FolderReaper reaper_;
    std::filesystem::path bin_;
    std::filesystem::path data_;
    pid_t postmaster_ = -1;
};

// The server of this test binary: started on first use, from the main thread, and stopped when
// the tests end. A server that cannot start fails every test that asks for it.
PostgresServer& shared_postgres_server();

} // namespace harvester::testing
