#include "recording_dialogs.h"

namespace harvester::testing {

void RecordingDialogs::show_message(const QString& caption, const QString& text)
{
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
    if (answers.empty())
        return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<QString> RecordingDialogs::choose_file(QFileDialog& dialog)
{
    dialog_used = &dialog;
    ++dialog_uses;
    if (files.empty())
        return std::nullopt;
    std::optional<QString> answer = files.front();
    files.pop_front();
    return answer;
}

std::vector<QString> RecordingDialogs::messages() const
{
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
