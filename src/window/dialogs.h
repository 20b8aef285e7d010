#pragma once

#include <QString>

#include <optional>

class QFileDialog;
class QWidget;

namespace harvester {

// The modal boxes and the open-file dialog, behind one small interface so that tests can
// answer them without a person. The window passes the caption and the display texts.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The message box: no icon, one "OK" that Enter and Escape press too.
    virtual void show_message(const QString& caption, const QString& text) = 0;
    // The error box: the stop icon and one "OK".
    virtual void show_error(const QString& caption, const QString& text) = 0;
    // The question box: the question icon, "Да" and "Нет"; true for "Да". Escape and closing
    // the box answer "Нет".
    virtual bool ask(const QString& caption, const QString& text) = 0;
    // Runs the open-file dialog; the chosen file, or nothing when the user cancels.
    virtual std::optional<QString> choose_file(QFileDialog& dialog) = 0;
};

// The boxes a person sees: QMessageBox, and the window's own QFileDialog run modally.
class ScreenDialogs : public Dialogs {
public:
    void show_message(const QString& caption, const QString& text) override;
    void show_error(const QString& caption, const QString& text) override;
    bool ask(const QString& caption, const QString& text) override;
    std::optional<QString> choose_file(QFileDialog& dialog) override;
};

} // namespace harvester
