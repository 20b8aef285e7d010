#include "store/working_folder.h"

#include "store/product_store.h"
#include "store/record_files.h"
#include "store/schema_sql.h"
#include "text/failure.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace harvester {

namespace {

[[noreturn]] void fail_to_make(const std::string& what, const std::string& path,
                               const std::string& reason)
{
    throw Failure("Cannot create " + what + " \"" + path + "\". " + reason);
}

// True when the folder was made, false when it was there.
bool make_folder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return false;
    fail_to_make("folder", path, system_error_text(error == EEXIST ? ENOTDIR : error));
}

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

std::vector<std::string> prepare_working_folder(const std::string& folder, bool with_database)
{
    const std::filesystem::path base = std::filesystem::absolute(folder).lexically_normal();
    std::vector<std::string> made;
    const auto note = [&](bool was_made, const std::filesystem::path& path) {
        if (was_made)
            made.push_back(path.string());
    };
    // The folder's parents are made too, as for ~/Harvester on a first start.
    std::filesystem::path parent;
    for (const auto& part : base.relative_path()) {
        parent /= part;
        const std::filesystem::path path = base.root_path() / parent;
        note(make_folder(path.string()), path);
    }
    if (with_database)
        note(make_database((base / ProductStore::default_database).string()),
             base / ProductStore::default_database);
    note(make_folder((base / "html").string()), base / "html");
    note(make_folder((base / "images").string()), base / "images");
    // What was made survives a power cut: each new entry's folder is synced (SQLite synced the
    // database's contents when it committed the table).
    std::string synced;
    for (const std::string& path : made) {
        const std::string folder = std::filesystem::path(path).parent_path().string();
        if (folder == synced)
            continue;
        sync_folder_of(path);
        synced = folder;
    }
    return made;
}

} // namespace harvester
