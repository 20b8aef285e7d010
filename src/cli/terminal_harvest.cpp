/*
 * Carries out a command line without the window, routing each mode to its command and returning
 * the process's exit code. A harvest picks how progress is shown, a file store or a shared store,
 * and whether to run a shared batch, a batch file, several addresses or one category. TerminalHost
 * gathers what the run reports, such as incomplete fetches and pages cut short, and that decides
 * between exit codes 0 and 3. Each command that works in a folder first enters the -C folder,
 * before it touches any relative path.
 */
#include "cli/terminal_harvest.h"

#include "cli/changes_command.h"
#include "cli/continue_command.h"
#include "cli/export_command.h"
#include "cli/export_files_command.h"
#include "cli/harvest_options.h"
#include "cli/help_text.h"
#include "cli/terminal_host.h"
#include "cli/verify_command.h"
#include "cli/version_text.h"
#include "fetch/page_fetcher.h"
#include "harvest/batch.h"
#include "harvest/category_run.h"
#include "harvest/shared_batch_run.h"
#include "store/folder_lock.h"
#include "store/postgres/pg_journal_check.h"
#include "store/postgres/pg_record_store.h"
#include "store/postgres/pg_schema.h"
#include "store/sqlite/database_file.h"
#include "store/sqlite/product_store.h"
#include "store/working_folder.h"
#include "text/cp1251.h"
#include "text/failure.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace harvester {

namespace {

// The folder of -C made the working directory, or the failure's message on `err`.
bool entered_working_folder(const CommandLine& command, std::FILE* err)
{
    // Without -C the program stays in the directory it was started in.
    if (command.folder.empty())
        return true;
    const std::optional<std::string> failure = enter_folder(command.folder);
    if (failure)
        write_text(err, "harvester: " + *failure + "\n");
    return !failure;
}

// The tables a harvest into the shared database needs, where they are missing. The
// connection string is never shown: it may carry a password.
int prepare_shared(const std::string& database, std::FILE* out, std::FILE* err)
{
    try {
        // The returned names are the tables just made. An empty list means every table already
        // existed.
        const std::vector<std::string> made = prepare_database(database);
        for (const std::string& name : made)
            write_text(out, "Made " + name + "\n");
        if (made.empty())
            write_text(out, "Nothing to make: the database holds every table a harvest needs\n");
    } catch (const std::exception& failure) {
        write_text(err, std::string("harvester: ") + failure.what() + "\n");
        return 1;
    }
    return 0;
}

int prepare(const CommandLine& command, std::FILE* out, std::FILE* err)
{
    // Without -C the working directory itself is prepared, and messages name it ".".
    const std::string folder = command.folder.empty() ? "." : command.folder;
    if (const std::string database = database_of(command); !database.empty()) {
        // The page copies and pictures wait in html/ and images/ until their commit.
        try {
            // With a shared database, no database file is passed, so only the working folders are
            // made. After that come the database's own tables.
            for (const std::string& path : prepare_working_folder(folder, nullptr))
                write_text(out, "Made " + path + "\n");
        } catch (const std::exception& failure) {
            write_text(err, std::string("harvester: ") + failure.what() + "\n");
            return 1;
        }
        return prepare_shared(database, out, err);
    }
    try {
        // Without a database, the folder also gets its local database file, and each path made is
        // listed.
        const std::vector<std::string> made =
            prepare_working_folder(folder, &zevaro_database_file());
        for (const std::string& path : made)
            write_text(out, "Made " + path + "\n");
        if (made.empty())
            write_text(out,
                       "Nothing to make: " + folder + " holds zevaro.mdb, html/ and images/\n");
    } catch (const std::exception& failure) {
        write_text(err, std::string("harvester: ") + failure.what() + "\n");
        return 1;
    }
    return 0;
}

// Each address, or the lines of the list file, as the window runs them.
int harvest(const CommandLine& command, std::FILE* out, std::FILE* err)
{
    // Only the harvest mode checks its addresses. An empty one is refused with code 2 before any
    // folder is entered.
    if (command.mode == CommandLine::Mode::harvest) {
        for (const ByteString& address : command.addresses)
            if (address.empty()) {
                write_text(err, "harvester: " + cp1251_to_utf8(empty_address_message) + "\n");
                return 2;
            }
    }
    // The folder is entered before the settings are read and the stores opened, so relative paths
    // resolve inside it.
    if (!entered_working_folder(command, err))
        return 1;

    const HarvestSettings settings = harvest_settings(command);
    // The handlers go in before any fetch, so the first interrupt becomes a stop request rather
    // than ending the process.
    install_stop_signals(command.quiet);
    // Quiet shows no progress. If stderr is a terminal, one line rewrites itself; otherwise each
    // stored record gets its own line.
    const TerminalHost::Progress progress = command.quiet ? TerminalHost::Progress::none
                                            : ::isatty(::fileno(err)) == 1
                                                ? TerminalHost::Progress::rewritten_line
                                                : TerminalHost::Progress::line_per_record;
    TerminalHost host(out, err, progress, command.resume);
    ProductStore file_store;
    std::unique_ptr<PgRecordStore> shared_store;
    // A database in the settings makes the shared store the one every run writes to; otherwise the
    // local file store is used.
    if (!settings.database.empty())
        shared_store = std::make_unique<PgRecordStore>(settings.database);
    RecordStore& store = shared_store ? static_cast<RecordStore&>(*shared_store) : file_store;
    try {
        RunEnd end = RunEnd::returned;
        // Sharing a batch needs a database. Without one, the failure below is thrown, handled by
        // the catch, and returns 1.
        if (command.share_batch) {
            if (settings.database.empty())
                throw Failure("--share-batch shares the batch through a database: give "
                              "--database URL or HARVESTER_DATABASE");
            end = run_shared_batch(host, store, command.batch_file, settings, command.batch_name);
        } else if (command.mode == CommandLine::Mode::batch) {
            end = run_batch(host, store, command.batch_file, settings);
        } else if (command.addresses.size() > 1) {
            end = run_address_batch(host, store, command.addresses, settings);
        } else {
            // A single address runs as one category. The host keeps the address so the
            // unfinished-run message can name it.
            host.set_address_text(command.addresses.front());
            CategoryRun run(host, store, settings);
            end = run.run();
        }
        // The message is out already.
        if (end == RunEnd::folder_busy)
            return 1;
        // After a stop request, the line telling how to continue is printed once the progress line
        // has been ended.
        if (end == RunEnd::program_ends) {
            host.clear_progress();
            tell_unfinished(command, host.address_text(), settings.log, err);
        }
    } catch (const std::exception& failure) {
        host.clear_progress();
        write_text(err, std::string("harvester: ") + failure.what() + "\n");
        const std::string detail = failure_detail(failure);
        if (!detail.empty())
            write_text(err, "harvester: " + detail + "\n");
        // A failure before the run took its first number leaves nothing to continue, so nothing is
        // suggested.
        if (host.run_began())
            tell_unfinished(command, host.address_text(), settings.log, err);
        return 1;
    }
    host.clear_progress();
    const std::int64_t incomplete = host.incomplete_fetches();
    // Incomplete fetches give code 3 and a count: for example, 2 gives "2 fetches stayed
    // incomplete".
    if (incomplete > 0) {
        write_text(err, "harvester: " + std::to_string(incomplete)
                            + (incomplete == 1 ? " fetch stayed" : " fetches stayed")
                            + " incomplete; see the log\n");
        return 3;
    }
    // A category stopped by --max-pages also turns a normal end into code 3.
    return host.cut_short() ? 3 : 0;
}

} // namespace

int run_command_line(const CommandLine& command, std::FILE* out, std::FILE* err)
{
    switch (command.mode) {
    case CommandLine::Mode::help:
        write_text(out, help_text());
        return 0;
    case CommandLine::Mode::version:
        write_text(out, version_text());
        return 0;
    case CommandLine::Mode::init:
        return prepare(command, out, err);
    case CommandLine::Mode::export_table:
        // The export, changes and verify commands read the database and files relative to the -C
        // folder, so they enter it first.
        if (!entered_working_folder(command, err))
            return 1;
        return run_export(command.export_request, database_of(command), command.output_file, out,
                          err);
    case CommandLine::Mode::export_files:
        if (!entered_working_folder(command, err))
            return 1;
        return run_export_files(command.export_request.rows, database_of(command), out, err);
    case CommandLine::Mode::changes:
        if (!entered_working_folder(command, err))
            return 1;
        return run_changes(command.changes_request, database_of(command), command.output_file, out,
                           err);
    case CommandLine::Mode::verify:
        if (!entered_working_folder(command, err))
            return 1;
        return run_verify(command, out, err);
    case CommandLine::Mode::harvest:
    case CommandLine::Mode::batch:
        return harvest(command, out, err);
    // Window mode falls through to code 2, as does any mode not handled here, because this
    // function does not open the window.
    case CommandLine::Mode::window:
        break;
    }
    return 2;
}

std::optional<std::string> enter_folder(const std::string& folder)
{
    if (::chdir(folder.c_str()) == 0)
        return std::nullopt;
    // errno is saved before the message is built, since building the string can make calls that
    // change it.
    const int error = errno;
    return "Cannot enter folder \"" + folder + "\". " + system_error_text(error);
}

std::string desktop_folder()
{
    const char* home = std::getenv("HOME");
    // With HOME unset or empty, the home folder comes from the password entry for the user, or
    // from "/" when there is none.
    if (home == nullptr || *home == '\0') {
        const passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? user->pw_dir : "/";
    }
    return std::string(home) + "/Harvester";
}

} // namespace harvester
