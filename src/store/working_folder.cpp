#include "store/working_folder.h"

#include "store/record_files.h"
#include "text/failure.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace harvester {

namespace {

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

} // namespace

void fail_to_make(const std::string& what, const std::string& path, const std::string& reason)
{
    throw Failure("Cannot create " + what + " \"" + path + "\". " + reason);
}

std::vector<std::string> prepare_working_folder(const std::string& folder,
                                                const DatabaseFile* database)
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
    if (database != nullptr)
        note(database->make((base / database->name).string()), base / database->name);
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
