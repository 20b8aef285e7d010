/*
 * Spells run modes as the journal stores them. It also tells, by file sizes alone, whether a
 * journaled record's page copy and picture are still as noted.
 */
#include "store/harvest_journal.h"

#include "store/file_names.h"

#include <array>
#include <sys/stat.h>
#include <utility>

namespace harvester {

namespace {

constexpr std::array<const char*, 3> mode_names = {"harvest", "update", "refresh"};

} // namespace

const char* name_of(RunMode mode)
{
    // The array is indexed by the enum's value, so its order must stay harvest, update, refresh,
    // as RunMode declares them.
    return mode_names[static_cast<std::size_t>(mode)];
}

RunMode mode_named(const std::string& name)
{
    for (std::size_t i = 0; i < mode_names.size(); ++i)
        if (name == mode_names[i])
            return static_cast<RunMode>(i);
    return RunMode::harvest;
}

bool files_as_noted(const JournalRecord& record)
{
    // A store that keeps the files itself has already answered, so the working folder is not
    // looked at.
    if (record.files_in_store)
        return *record.files_in_store;
    const std::array<std::pair<ByteString, std::optional<std::int64_t>>, 2> files = {
        {{page_copy_path(record.number), record.page_size},
         {image_path(record.number), record.picture_size}}};
    for (const auto& [path, size] : files) {
        if (!size)
            continue;
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 || status.st_size != *size)
            return false;
    }
    return true;
}

} // namespace harvester
