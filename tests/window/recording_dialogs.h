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
class RecordingDialogs : public Dialogs {
public:
    void show_message(const QString& caption, const QString& text) override;
    void show_error(const QString& caption, const QString& text) override;
    // Answers from `answers` ("Нет" when it is empty).
    bool ask(const QString& caption, const QString& text) override;
    std::optional<QString> choose_file(QFileDialog& dialog) override;

    std::vector<QString> messages() const;
    std::vector<QString> errors() const;

    std::vector<ShownBox> boxes;
    std::function<void(const ShownBox&)> while_open;
    std::deque<std::optional<QString>> files;
    std::deque<bool> answers;
    QFileDialog* dialog_used = nullptr;
    int dialog_uses = 0;
};

} // namespace harvester::testing
