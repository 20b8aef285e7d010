/*
 * Answers the window's boxes and file dialog in a person's place: each box call appends a
 * ShownBox, runs `while_open` on it, and ask also takes the next of `answers`. choose_file counts
 * the call, takes the next of `files`, and when `in_dialog` asks for it, queues a zero-delay timer
 * that drives the real dialog by typing or double-clicking, then lets ScreenDialogs show that
 * dialog, so the answer becomes whatever the screen returns. The helpers wait for focus and for
 * the folder listing before acting, and reject the dialog when they cannot act. messages and
 * errors read the recorded boxes back by kind.
 */
#include "recording_dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace harvester::testing {

namespace {

// One bound, in milliseconds, for every wait on the dialog in this file.
constexpr int dialog_wait_ms = 10000;

// Waits until the platform has given the open dialog the keyboard, as it does a person's.
void wait_for_the_keyboard(QFileDialog& dialog)
{
    EXPECT_TRUE(QTest::qWaitFor(
        [&dialog] {
            // windowHandle is null until the dialog has a native window, so both conditions are
            // checked on each poll.
            return dialog.windowHandle() != nullptr
                   && QGuiApplication::focusWindow() == dialog.windowHandle();
        },
        dialog_wait_ms))
        << "the dialog did not get the keyboard";
}

// Types `path` (ASCII) into the dialog's name field key by key and presses Enter, as a person does:
// the name completion's list opens on the way, once the folder is read, and takes the keys after.
void type_path_and_enter(QFileDialog& dialog, const QString& path)
{
    QWindow* window = dialog.windowHandle();
    // The name field is found by its object name; without it or a window nothing can be typed, and
    // the dialog is rejected rather than left waiting.
    auto* name_field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (window == nullptr || name_field == nullptr) {
        ADD_FAILURE() << "the dialog has no window or no name field";
        dialog.reject();
        return;
    }
    wait_for_the_keyboard(dialog);
    // Focus is set on the field explicitly because keys are sent to the window and go wherever its
    // focus is.
    name_field->setFocus();
    for (const QChar c : path)
        QTest::keyClick(window, c.toLatin1());
    // Return is pressed only after the completion popup is up, so it reaches the popup as a
    // person's would; a missing popup is reported but Return is still sent.
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; },
                                dialog_wait_ms))
        << "the name completion's list did not open";
    QTest::keyClick(window, Qt::Key_Return);
}

// Double-clicks `path`'s file in the dialog's list of the folder it shows.
void double_click(QFileDialog& dialog, const QString& path)
{
    wait_for_the_keyboard(dialog);
    const QString name = QFileInfo(path).fileName();
    // The list fills only after the new folder has been read, so the search below is retried until
    // the file shows up.
    dialog.setDirectory(QFileInfo(path).absolutePath());
    QAbstractItemView* view = nullptr;
    QModelIndex file;
    const bool listed = QTest::qWaitFor(
        [&] {
            // Every visible view with a model is searched; the first row whose column 0 text
            // equals the file name wins.
            for (QAbstractItemView* shown : dialog.findChildren<QAbstractItemView*>()) {
                if (!shown->isVisible() || shown->model() == nullptr)
                    continue;
                const QAbstractItemModel& model = *shown->model();
                for (int row = 0; row < model.rowCount(shown->rootIndex()); ++row) {
                    const QModelIndex index = model.index(row, 0, shown->rootIndex());
                    if (index.data().toString() == name) {
                        view = shown;
                        file = index;
                        return true;
                    }
                }
            }
            return false;
        },
        dialog_wait_ms);
    if (!listed) {
        ADD_FAILURE() << "the dialog does not list " << name.toStdString();
        dialog.reject();
        return;
    }
    // Scrolls the row into the viewport before taking its centre, otherwise the click could land
    // outside the list.
    view->scrollTo(file);
    // The dialog is the top-level window, so its coordinates serve as the window coordinates
    // mouseDClick expects.
    const QPoint at = view->viewport()->mapTo(&dialog, view->visualRect(file).center());
    QTest::mouseDClick(dialog.windowHandle(), Qt::LeftButton, {}, at);
}

} // namespace

void RecordingDialogs::show_message(const QString& caption, const QString& text)
{
    // `while_open` gets a reference into `boxes`, valid until the next box is pushed.
    boxes.push_back({ShownBox::Kind::message, caption, text});
    if (while_open)
        while_open(boxes.back());
}

void RecordingDialogs::show_error(const QString& caption, const QString& text)
{
    boxes.push_back({ShownBox::Kind::error, caption, text});
    if (while_open)
        while_open(boxes.back());
}

bool RecordingDialogs::ask(const QString& caption, const QString& text)
{
    boxes.push_back({ShownBox::Kind::question, caption, text});
    if (while_open)
        while_open(boxes.back());
    // An empty queue answers false, as a "No" would.
    if (answers.empty())
        return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<QString> RecordingDialogs::choose_file(QFileDialog& dialog)
{
    // Recorded for every call, even one answered by cancel from an empty queue.
    dialog_used = &dialog;
    ++dialog_uses;
    if (files.empty())
        return std::nullopt;
    std::optional<QString> answer = files.front();
    files.pop_front();
    // A nullopt entry cancels without showing the dialog, even when `in_dialog` asks for it.
    if (in_dialog != InDialog::not_shown && answer) {
        const QString path = *answer;
        // The timer fires once the event loop runs while the dialog is being shown below; with the
        // dialog as context the call is dropped if the dialog is destroyed first. The path is
        // captured by value.
        QTimer::singleShot(0, &dialog, [this, &dialog, path] {
            if (in_dialog == InDialog::path_typed_and_enter)
                type_path_and_enter(dialog, path);
            else
                double_click(dialog, path);
        });
        // The queued path only drives the input; the answer is what the on-screen dialog returns.
        answer = screen_.choose_file(dialog);
    }
    // Runs for every call that took an entry from `files`, including a cancel.
    if (after_choice)
        after_choice();
    return answer;
}

std::vector<QString> RecordingDialogs::messages() const
{
    // Keeps the order the boxes were shown; questions appear in neither list.
    std::vector<QString> texts;
    for (const ShownBox& box : boxes)
        if (box.kind == ShownBox::Kind::message)
            texts.push_back(box.text);
    return texts;
}

std::vector<QString> RecordingDialogs::errors() const
{
    std::vector<QString> texts;
    for (const ShownBox& box : boxes)
        if (box.kind == ShownBox::Kind::error)
            texts.push_back(box.text);
    return texts;
}

} // namespace harvester::testing
