#include "window/form1.h"

#include "harvest/batch.h"
#include "text/cp1251.h"
#include "text/failure.h"
#include "window/application_title.h"
#include "window/error_text.h"
#include "window/status_line.h"
#include "window/stop_request.h"
#include "window/window_fonts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace harvester {

namespace {

// A site or window text, Windows-1251, as shown.
QString display_text(const ByteString& bytes)
{
    const std::string utf8 = cp1251_to_utf8(bytes);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// A failure's message as shown. Messages are in the locale's encoding (text/failure.h), that of
// the paths and system texts in them: a list file's path shows as the dialog gave it.
QString failure_display_text(const std::string& message)
{
    return QString::fromLocal8Bit(message.data(), qsizetype(message.size()));
}

} // namespace

namespace {

// The settings of a window opened without options, built once: a temporary here trips a false
// "may be used uninitialized" of the optimiser in the string it holds.
const HarvestSettings& default_settings()
{
    static const HarvestSettings settings;
    return settings;
}

} // namespace

TForm1::TForm1() : TForm1(default_settings()) {}

TForm1::TForm1(const HarvestSettings& settings, QWidget* parent)
    : QWidget(parent),
      Button1(new QPushButton(this)),
      Label1(new StatusLine(this)),
      Button2(new QPushButton(this)),
      Edit1(new QLineEdit(this)),
      OpenDialog1(new QFileDialog(this)),
      Button3(new QPushButton(this)),
      settings_(settings),
      title_(harvester::application_title(QCoreApplication::applicationFilePath()))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));

    setFont(form_font());
    QPalette form_palette = palette();
    form_palette.setColor(QPalette::Window, form_palette.color(QPalette::Button));
    setPalette(form_palette);
    setAutoFillBackground(true);

    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(32, 32, 89, 25);
    Button1->setText(QStringLiteral("Слить раздел"));

    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(0, 72);
    Label1->set_status(QStringLiteral("Инфо"));

    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(320, 128, 65, 25);
    Button2->setText(QStringLiteral("Обрубить"));

    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(0, 0, 385, 21);
    // Any list line fits, however long.
    Edit1->setMaxLength(std::numeric_limits<int>::max());

    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setWindowTitle(QStringLiteral("Открываем файл со списком ссылок"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setOption(QFileDialog::ReadOnly, false);
    OpenDialog1->setNameFilter(QStringLiteral("Text files (*.txt)"));
    OpenDialog1->selectNameFilter(QStringLiteral("Text files (*.txt)"));
    OpenDialog1->setDefaultSuffix(QStringLiteral("txt"));
    OpenDialog1->setSizeGripEnabled(true);

    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(208, 32, 153, 25);
    Button3->setText(QStringLiteral("Слить из текстового файла"));

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Edit1);
    setTabOrder(Edit1, Button3);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);

    for (QWidget* control : controls())
        control->installEventFilter(this);
    fit_to_controls();
    move(192, 107);
    Button1->setFocus();
}

TForm1::~TForm1() = default;

ByteString TForm1::address_text()
{
    return utf8_to_cp1251(Edit1->text().toStdString());
}

void TForm1::set_address_text(const ByteString& text)
{
    Edit1->setText(display_text(text));
}

void TForm1::set_status_text(const ByteString& text)
{
    Label1->set_status(display_text(text));
    fit_to_controls();
}

void TForm1::set_normal_look()
{
    Label1->set_normal_look();
    fit_to_controls();
}

void TForm1::set_finished_look()
{
    Label1->set_finished_look();
    fit_to_controls();
}

void TForm1::show_message(const ByteString& text)
{
    // The window is to close as soon as the run returns: the box closes at once.
    if (close_pending_)
        return;
    dialogs_->show_message(title_, display_text(text));
}

void TForm1::handle_waiting_input()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A click on Обрубить during a slow answer is seen there; the run's buttons are disabled and a
// close waits for the run, so nothing else starts meanwhile.
void TForm1::handle_input_during_transfer()
{
    handle_waiting_input();
}

bool TForm1::stop_requested()
{
    return harvester::stop_requested != 0;
}

void TForm1::end_program()
{
    program_ended_ = true;
}

bool TForm1::resume_unfinished()
{
    return dialogs_->ask(title_,
                         QStringLiteral("Продолжить с того места, где заливка прервалась?"));
}

void TForm1::FormActivate()
{
    harvester::stop_requested = 0;
    Button3->setText(QStringLiteral("Слить из текстового файла"));
}

void TForm1::Button1Click()
{
    guarded([this] { return run_category(); });
}

void TForm1::Button2Click()
{
    harvester::stop_requested = 1;
}

void TForm1::Button3Click()
{
    guarded([this] { return run_batch(); });
}

bool TForm1::event(QEvent* event)
{
    // Only the first activation after the start counts; coming back from a box, the dialog
    // or another program is none.
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        FormActivate();
    }
    // During a run the window paints at most once a frame (window/paint_pacer.h).
    if (event->type() == QEvent::UpdateRequest && busy_ && paint_pacer_.defer())
        return true;
    return QWidget::event(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        fit_to_controls();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (busy_ && !program_ended_) {
        close_pending_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

RecordStore& TForm1::record_store()
{
    if (settings_.database.empty())
        return Query1;
    if (!shared_store_)
        shared_store_ = std::make_unique<PgRecordStore>(settings_.database);
    return *shared_store_;
}

RunEnd TForm1::run_category()
{
    CategoryRun run(*this, record_store(), settings_);
    return run.run();
}

RunEnd TForm1::run_batch()
{
    const std::optional<QString> chosen = dialogs_->choose_file(*OpenDialog1);
    if (!chosen)
        return RunEnd::returned;
    // From its second use on the dialog opens with this file filled in.
    OpenDialog1->selectFile(*chosen);
    return harvester::run_batch(*this, record_store(), QFile::encodeName(*chosen).toStdString(),
                                settings_);
}

void TForm1::guarded(const std::function<RunEnd()>& work)
{
    if (busy_)
        return;
    set_busy(true);
    RunEnd end = RunEnd::returned;
    std::optional<std::string> failure;
    try {
        end = work();
    } catch (const std::exception& escaped) {
        failure = error_box_text(escaped.what(), failure_detail(escaped));
    } catch (...) {
        failure = error_box_text("Unknown failure");
    }
    set_busy(false);

    if (end == RunEnd::program_ends || program_ended_) {
        finish_program();
        return;
    }
    if (failure)
        dialogs_->show_error(title_, failure_display_text(*failure));
    if (close_pending_) {
        close_pending_ = false;
        close();
    }
}

void TForm1::set_busy(bool busy)
{
    busy_ = busy;
    // Disabling the focused button moves the focus on; it comes back when the run is over.
    if (busy)
        focus_before_run_ = focusWidget();
    Button1->setEnabled(!busy);
    Button3->setEnabled(!busy);
    if (!busy && (focus_before_run_ == Button1 || focus_before_run_ == Button3))
        focus_before_run_->setFocus();
}

std::array<QWidget*, 5> TForm1::controls() const
{
    return {Button1, Label1, Button2, Edit1, Button3};
}

// The client area is the bounding box of the visible controls. The address field sits at 0, 0,
// so the box starts at the client origin and its far edges give the size.
void TForm1::fit_to_controls()
{
    int right = 0;
    int bottom = 0;
    for (const QWidget* control : controls()) {
        if (!control->isVisibleTo(this))
            continue;
        right = std::max(right, control->x() + control->width());
        bottom = std::max(bottom, control->y() + control->height());
    }
    setFixedSize(right, bottom);
}

void TForm1::finish_program()
{
    program_ended_ = true;
    close();
    QCoreApplication::exit(0);
}

} // namespace harvester
