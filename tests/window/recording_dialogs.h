#pragma once

#include "window/dialogs.h"

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace harvester::testing {

// One box the window opened.
struct ShownBox {
    enum class Kind { message, error, question };
    Kind kind;
    QString caption;
    QString text;
};

// Answers the window's boxes and its open-file dialog in place of a person: records every box,
// runs `while_open` as if the box were open, answers questions from `answers` and the dialog
// from `files` (an empty queue or a nullopt is a cancel).
//
// With `in_dialog` other than `not_shown`, the window's own dialog runs on the screen as a
// person sees it (ScreenDialogs), and the next of `files` is chosen in it as a person chooses
// it: its path typed into the name field and Enter pressed, or the file double-clicked in the
// list, through the dialog's window as the platform delivers keys and clicks.
class RecordingDialogs : public Dialogs {
public:
    void show_message(const QString& caption, const QString& text) override;
    void show_error(const QString& caption, const QString& text) override;
    // Answers from `answers` ("Нет" when it is empty).
    bool ask(const QString& caption, const QString& text) override;
    std::optional<QString> choose_file(QFileDialog& dialog) override;

    std::vector<QString> messages() const;
    std::vector<QString> errors() const;

    enum class InDialog { not_shown, path_typed_and_enter, double_click };

    std::vector<ShownBox> boxes;
    std::function<void(const ShownBox&)> while_open;
    std::deque<std::optional<QString>> files;
    std::deque<bool> answers;
    InDialog in_dialog = InDialog::not_shown;
    // Runs once the dialog has given its answer, before the window goes on with it.
    std::function<void()> after_choice;
    QFileDialog* dialog_used = nullptr;
    int dialog_uses = 0;

private:
    ScreenDialogs screen_;
};

} // namespace harvester::testing
