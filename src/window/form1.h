#pragma once

#include "harvest/category_run.h"
#include "harvest/run_host.h"
#include "store/postgres/pg_record_store.h"
#include "store/sqlite/product_store.h"
#include "window/dialogs.h"
#include "window/paint_pacer.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QCloseEvent;
class QEvent;
class QFileDialog;
class QLineEdit;
class QPushButton;

namespace harvester {

class StatusLine;

// The main window: the address field, the three buttons, the status line, the product store
// and the open-file dialog of the batch. It is what a category run sees of the window.
class TForm1 : public QWidget, public BatchHost {
    Q_OBJECT
public:
    // The runs and batches of the window take `settings`.
    TForm1();
    explicit TForm1(const HarvestSettings& settings, QWidget* parent = nullptr);
    ~TForm1() override;

    // The parts, in this order. Qt owns the widgets; Query1 is the window's own member.
    QPushButton* Button1;
    ProductStore Query1;
    StatusLine* Label1;
    QPushButton* Button2;
    QLineEdit* Edit1;
    QFileDialog* OpenDialog1;
    QPushButton* Button3;

    ProductStore& query1() { return Query1; }
    // Where the runs store: the shared database of the settings, or Query1.
    RecordStore& record_store();

    // Tests answer the boxes and the dialog through their own Dialogs; the window keeps the
    // reference, which must outlive it.
    void set_dialogs(Dialogs& dialogs) { dialogs_ = &dialogs; }
    const QString& application_title() const { return title_; }
    bool has_been_activated() const { return activated_; }
    // True while a run or a batch is in progress.
    bool busy() const { return busy_; }
    // True once a stop request has ended the program.
    bool program_ended() const { return program_ended_; }

    // RunHost: what a category run needs of the window.
    ByteString address_text() override;
    void set_address_text(const ByteString& text) override;
    void set_status_text(const ByteString& text) override;
    void set_normal_look() override;
    void set_finished_look() override;
    void show_message(const ByteString& text) override;
    void handle_waiting_input() override;
    void handle_input_during_transfer() override;
    bool stop_requested() override;
    void end_program() override;
    bool resume_unfinished() override;

public slots:
    void FormActivate();
    void Button1Click();
    void Button2Click();
    void Button3Click();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    RunEnd run_category();
    RunEnd run_batch();
    // Runs work with the buttons that start runs disabled, shows what escapes it in the error
    // box, and then carries out a close or a program end that came meanwhile.
    void guarded(const std::function<RunEnd()>& work);
    void set_busy(bool busy);
    std::array<QWidget*, 5> controls() const;
    void fit_to_controls();
    void finish_program();

    ScreenDialogs screen_dialogs_;
    Dialogs* dialogs_ = &screen_dialogs_;
    const HarvestSettings settings_;
    std::unique_ptr<PgRecordStore> shared_store_; // made at the first run with a database
    QString title_;
    bool activated_ = false;
    bool busy_ = false;
    bool close_pending_ = false;
    bool program_ended_ = false;
    QWidget* focus_before_run_ = nullptr;
    PaintPacer paint_pacer_{*this};
};

} // namespace harvester
