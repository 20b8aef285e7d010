#include "window/program.h"

#include "window/application_title.h"
#include "window/form1.h"
#include "window/window_fonts.h"

#include <QApplication>

#include <memory>

namespace harvester {

int run_program(QApplication& application, const HarvestSettings& settings,
                const std::function<void(TForm1&)>& prepare)
{
    // The task bar names the program by its title and finds its desktop entry.
    QApplication::setApplicationName(application_title(QCoreApplication::applicationFilePath()));
    QGuiApplication::setDesktopFileName(QStringLiteral("harvester"));
    use_a_proportional_application_font();

    auto Form1 = std::make_unique<TForm1>(settings);
    if (prepare)
        prepare(*Form1);
    Form1->show();
    const int code = application.exec();
    Form1.reset();
    return code;
}

} // namespace harvester
