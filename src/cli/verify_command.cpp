#include "cli/verify_command.h"

#include "cli/harvest_options.h"
#include "cli/shell_words.h"
#include "cli/terminal_host.h"
#include "harvest/category_run.h"
#include "store/folder_lock.h"
#include "store/postgres/pg_journal_check.h"
#include "store/sqlite/database_recovery.h"
#include "store/sqlite/journal_reading.h"
#include "store/sqlite/product_store.h"
#include "text/cp1251.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace harvester {

namespace {

// "1 file" / "2 files"
std::string count_of(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What the check found, on one line after the number of records checked.
std::string summary_of(const FilesCheck& check)
{
    std::size_t damaged = 0;
    std::set<std::int32_t> cut_short;
    for (const DamagedFile& file : check.damaged) {
        if (file.mend_cut_short)
            cut_short.insert(file.number);
        else
            ++damaged;
    }
    std::string summary =
        count_of(static_cast<std::size_t>(check.records), "record", "records") + " checked, ";
    if (check.damaged.empty())
        return summary + "every page copy and picture whole";
    if (damaged > 0)
        summary += count_of(damaged, "file", "files") + " not whole";
    if (damaged > 0 && !cut_short.empty())
        summary += ", ";
    if (!cut_short.empty())
        summary += cut_short.size() == 1
                       ? "the mend of 1 record cut short"
                       : "the mends of " + std::to_string(cut_short.size()) + " records cut short";
    return summary;
}

// The update of the categories whose records it found, which fetches them again: a file missing
// or of another size, and every record of an entry noted incomplete. A file of the right size
// and another digest passes an update's look at the sizes until it is removed.
std::string mending_of(const CommandLine& command, const FilesCheck& check)
{
    std::string text = "; --update mends them";
    if (std::any_of(check.damaged.begin(), check.damaged.end(), [](const DamagedFile& file) {
            return !file.mend_cut_short && file.what == "another digest";
        }))
        text += ", a file of another digest once it is removed";
    text += ":\nharvester --update";
    if (!command.folder.empty())
        text += " -C " + shell_word(command.folder);
    // The connection string is never shown: the user gives it again.
    if (!command.database.empty())
        text += " --database URL";
    std::vector<ByteString> categories;
    for (const DamagedFile& file : check.damaged)
        if (!file.category.empty()
            && std::find(categories.begin(), categories.end(), file.category) == categories.end())
            categories.push_back(file.category);
    for (const ByteString& category : categories) {
        text += " ";
        text += shell_word(category);
    }
    return text;
}

// Lets SQLite play back what a kill or a power cut left of a commit, with no harvest going on:
// false, with the message out, when one is.
bool recovered(std::FILE* err)
{
    if (!needs_recovery(ProductStore::default_database))
        return true;
    const std::shared_ptr<FolderLock> lock = FolderLock::take();
    if (!lock) {
        write_text(err, "harvester: " + cp1251_to_utf8(folder_busy_message) + "\n");
        write_text(err, std::string("harvester: ") + ProductStore::default_database
                            + " holds a commit that a kill or a power cut broke off, which"
                              " --verify rolls back once the harvest has ended\n");
        return false;
    }
    recover_database(ProductStore::default_database);
    return true;
}

} // namespace

int run_verify(const CommandLine& command, std::FILE* out, std::FILE* err)
{
    // The journal is the shared database's where one is given.
    const std::string database = database_of(command);
    FilesCheck check;
    try {
        if (!database.empty()) {
            check = check_pg_journaled_files(database);
        } else {
            if (!recovered(err))
                return 1;
            check = check_journaled_files(ProductStore::default_database);
        }
    } catch (const std::exception& failure) {
        write_failure(err, failure);
        return 1;
    }
    for (const DamagedFile& file : check.damaged)
        write_text(out, std::to_string(file.number) + "\t" + file.path + "\t"
                            + (file.mend_cut_short ? "mend cut short: " : "") + file.what + "\n");
    write_text(out, summary_of(check) + (check.damaged.empty() ? "" : mending_of(command, check))
                        + "\n");
    if (check.damaged.empty())
        return 0;
    return std::any_of(check.damaged.begin(), check.damaged.end(),
                       [](const DamagedFile& file) { return !file.mend_cut_short; })
               ? 4
               : 3;
}

} // namespace harvester
