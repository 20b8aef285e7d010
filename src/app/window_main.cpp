#include "cli/command_line.h"
#include "cli/harvest_options.h"
#include "cli/terminal_harvest.h"
#include "cli/version_text.h"
#include "store/sqlite/database_file.h"
#include "store/working_folder.h"
#include "window/program.h"

#include <QApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace {

const char* const no_display_message = "harvester: no display to open the window on; harvest "
                                       "from the command line: harvester --help\n";

bool names_a_display()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// Qt ends the process when its platform cannot start (a display that does not answer): the
// user learns why in the program's words, and the exit code is the failure's.
QtMessageHandler qt_handler = nullptr;
void on_qt_message_while_starting(QtMsgType type, const QMessageLogContext& context,
                                  const QString& message)
{
    if (type == QtFatalMsg) {
        std::fputs(no_display_message, stderr);
        std::_Exit(1);
    }
    if (qt_handler != nullptr)
        qt_handler(type, context, message);
}

// The window program, harvester-window, which harvester starts for the window's forms of its
// command line (without arguments, with only a working folder or fetch options, --desktop) and
// for --version. Everything but the window runs on the terminal and needs no display: no
// QApplication is made for it.
int open_window(int argc, char* argv[], const harvester::CommandLine& command)
{
    std::string folder = command.folder;
    if (command.desktop) {
        folder = harvester::desktop_folder();
        try {
            harvester::prepare_working_folder(folder, &harvester::zevaro_database_file());
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "harvester: %s\n", failure.what());
            return 1;
        }
    }
    if (!folder.empty()) {
        if (const auto failure = harvester::enter_folder(folder)) {
            std::fprintf(stderr, "harvester: %s\n", failure->c_str());
            return 1;
        }
    }
    const harvester::HarvestSettings settings = harvester::harvest_settings(command);
    if (!names_a_display()) {
        std::fputs(no_display_message, stderr);
        return 1;
    }
    qt_handler = qInstallMessageHandler(on_qt_message_while_starting);
    QApplication application(argc, argv);
    qInstallMessageHandler(qt_handler);
    return harvester::run_program(application, settings);
}

} // namespace

int main(int argc, char* argv[])
{
    const std::optional<harvester::CommandLine> command =
        harvester::read_command_line(argc, argv, stderr);
    if (!command)
        return harvester::usage_error_status;
    if (command->mode == harvester::CommandLine::Mode::window)
        return open_window(argc, argv, *command);
    if (command->mode == harvester::CommandLine::Mode::version) {
        std::printf("%sQt %s\n", harvester::version_text().c_str(), qVersion());
        return 0;
    }
    // Started by hand with another command line, it does what harvester does with it.
    return harvester::run_command_line(*command, stdout, stderr);
}
