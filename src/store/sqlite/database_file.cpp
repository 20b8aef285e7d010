#include "store/sqlite/database_file.h"

#include "store/sqlite/product_store.h"
#include "store/sqlite/schema_sql.h"
#include "text/failure.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace harvester {

namespace {

// The file is created exclusively first, so that a database that appears meanwhile, or any
// file of that name, is never written to.
bool make_database(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST)
            return false;
        fail_to_make("file", path, system_error_text(error));
    }
    ::close(fd);

    sqlite3* db = nullptr;
    int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* message = nullptr;
    if (result == SQLITE_OK)
        result = sqlite3_exec(db, built_in_schema, nullptr, nullptr, &message);
    std::string reason;
    if (result != SQLITE_OK)
        reason = message != nullptr ? message
                 : db != nullptr    ? sqlite3_errmsg(db)
                                    : sqlite3_errstr(result);
    sqlite3_free(message);
    sqlite3_close(db);
    if (result != SQLITE_OK) {
        ::unlink(path.c_str()); // only the empty file this call made, never a user's database
        fail_to_make("file", path, reason);
    }
    return true;
}

} // namespace

const DatabaseFile& zevaro_database_file()
{
    static const DatabaseFile file{ProductStore::default_database, make_database};
    return file;
}

} // namespace harvester
