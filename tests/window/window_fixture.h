#pragma once

#include "recording_dialogs.h"
#include "test_site.h"
#include "window/form1.h"
#include "window/status_line.h"
#include "window/stop_request.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace harvester::testing {

// Form1 opened in a fresh working folder, its fetches reaching a loopback test site, its boxes
// and dialog answered by RecordingDialogs.
class WindowWithSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        harvester::stop_requested = 0;
        form.set_dialogs(dialogs);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    void TearDown() override
    {
        // A program end asks the application to quit, and from then on every event loop of the
        // process returns at once, a dialog's too; the application's own loop, run once, clears
        // that for the next test of the binary.
        if (form.program_ended()) {
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
    }

    void type_address(const ByteString& address)
    {
        form.Edit1->clear();
        QTest::keyClicks(form.Edit1,
                         QString::fromLatin1(address.data(), qsizetype(address.size())));
    }

    static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // A click on `button` as the platform delivers a person's: to the window, where a popup
    // still open would take it first.
    void click_through_window(QPushButton* button)
    {
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {},
                          button->mapTo(&form, button->rect().center()));
    }

    // Runs `action` at the first moment a run lets the window handle its waiting input: after
    // the first row's status text.
    void at_first_input(std::function<void()> action)
    {
        QMetaObject::invokeMethod(&form, std::move(action), Qt::QueuedConnection);
    }

    // A list file in the working folder; gives its path for the dialog's answer.
    QString list_file(const std::string& name, const std::string& bytes)
    {
        write_file(folder / name, bytes);
        return QString::fromStdString((folder / name).string());
    }

    HarvestFolder folder;
    TestSite site;
    RecordingDialogs dialogs;
    TForm1 form;
};

// The window's texts as they are shown.
inline const QString empty_address_message = QStringLiteral("Поле для ввода адреса пустое!");
inline const QString category_done = QStringLiteral("Категория залита");

} // namespace harvester::testing
