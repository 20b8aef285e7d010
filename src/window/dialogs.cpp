#include "window/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace harvester {

namespace {

// Without a parent the box opens in the middle of the screen; application-modal, so that no
// other window of the program takes input while it is open.
void show_box(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

// Enter in the dialog's name field accepts the dialog while the name completion's list is still
// open, and Qt leaves that list open, out of sight: the next click, the stop button's during the
// batch, would only close it.
void close_popups_left_open()
{
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            break;
    }
}

} // namespace

void ScreenDialogs::show_message(const QString& caption, const QString& text)
{
    show_box(QMessageBox::NoIcon, caption, text);
}

void ScreenDialogs::show_error(const QString& caption, const QString& text)
{
    show_box(QMessageBox::Critical, caption, text);
}

bool ScreenDialogs::ask(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

std::optional<QString> ScreenDialogs::choose_file(QFileDialog& dialog)
{
    const int answer = dialog.exec();
    close_popups_left_open();
    if (answer != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.front();
}

} // namespace harvester
