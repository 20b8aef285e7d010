// Harvests categories through the real window, for the benchmark: the program's Form1 opened
// by run_program as for a person, then for each address given on the command line the address
// put into the address field and the harvest button clicked, each click returning when its
// run has ended. In the working directory (zevaro.mdb, html/, images/ must be there), through
// the proxy that http_proxy names; the same work as headless_harvest, seen by the window.
//
//     window_harvest ADDRESS...
//
// Prints the seconds from the first click to the end of the last run on stdout, as
// "harvest seconds: 0.612"; the window's start and end are not in them.
//
// Exit code 0 when every run ended normally with the category's closing text, 1 when a box
// opened or a run ended otherwise, 2 on a usage error, 4 when the window never became active.

#include "window/dialogs.h"
#include "window/form1.h"
#include "window/program.h"
#include "window/status_line.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

using harvester::TForm1;

const QString category_done = QStringLiteral("Категория залита");

// No person answers: every box is a failure of the benchmark, reported on stderr.
class BenchDialogs : public harvester::Dialogs {
public:
    void show_message(const QString&, const QString& text) override { report("message box", text); }
    void show_error(const QString&, const QString& text) override { report("error box", text); }
    bool ask(const QString&, const QString& text) override
    {
        report("question box", text);
        return false;
    }
    std::optional<QString> choose_file(QFileDialog&) override { return std::nullopt; }

    bool box_shown = false;

private:
    void report(const char* kind, const QString& text)
    {
        std::fprintf(stderr, "%s: %s\n", kind, text.toUtf8().constData());
        box_shown = true;
    }
};

// One category per address, as a person would start them one after the other.
bool harvest_all(TForm1& form, const QStringList& addresses)
{
    const auto start = std::chrono::steady_clock::now();
    for (const QString& address : addresses) {
        form.Edit1->setText(address);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        if (form.busy() || form.program_ended() || form.Label1->text() != category_done) {
            std::fprintf(stderr, "%s: the run ended with \"%s\"\n", address.toUtf8().constData(),
                         form.Label1->text().toUtf8().constData());
            return false;
        }
    }
    const std::chrono::duration<double> harvest = std::chrono::steady_clock::now() - start;
    std::printf("harvest seconds: %.6f\n", harvest.count());
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_harvest ADDRESS...\n");
        return 2;
    }
    QApplication application(argc, argv);
    QStringList addresses;
    for (int i = 1; i < argc; ++i)
        addresses << QString::fromLocal8Bit(argv[i]);

    BenchDialogs dialogs;
    bool harvested = false;
    QTimer start;
    const int code = harvester::run_program(application, {}, [&](TForm1& form) {
        form.set_dialogs(dialogs);
        // The clicks start once the first activation has cleared the stop request. A display
        // without a window manager activates no window by itself: it is asked for once the
        // window is on the screen.
        start.setInterval(1);
        QObject::connect(&start, &QTimer::timeout, &form, [&] {
            if (!form.has_been_activated()) {
                if (form.windowHandle() != nullptr && form.windowHandle()->isExposed())
                    form.activateWindow();
                return;
            }
            start.stop();
            harvested = harvest_all(form, addresses);
            form.close();
        });
        start.start();
        QTimer::singleShot(std::chrono::minutes(1), &form, [&] {
            if (!form.has_been_activated())
                QCoreApplication::exit(4);
        });
    });
    if (code != 0)
        return code;
    return harvested && !dialogs.box_shown ? 0 : 1;
}
