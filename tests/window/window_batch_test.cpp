// The batch over a list file, started with Button3, against the real run, store and a
// loopback site.
#include "window_fixture.h"

#include <QApplication>
#include <QFileDialog>

namespace harvester::testing {
namespace {

using WindowBatch = WindowWithSite;

// Builds the batch's closing status text, in which `count` is the number of lines the list file
// gave, empty lines included: a list "pumps\r\n\r\nfans\r\n" gives 3.
QString closing_text(int count)
{
    return QStringLiteral("Залито %1 категорий").arg(count);
}

// No file is queued in dialogs.files, which is the cancelled choice this test names; the batch
// must then leave every text, look and button as it found them.
TEST_F(WindowBatch, CancelledDialogChangesNothing)
{
    form.Edit1->setText(QStringLiteral("keep"));
    click(form.Button3);

    // The dialog is used exactly once, and it is the form's own OpenDialog1 rather than a new one.
    EXPECT_EQ(dialogs.dialog_uses, 1);
    EXPECT_EQ(dialogs.dialog_used, form.OpenDialog1);
    EXPECT_TRUE(site.targets().empty());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Инфо"));
    EXPECT_FALSE(form.Label1->finished_look());
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("keep"));
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.Button3->isEnabled());
}

// The empty middle line shows the empty-address message box, and the lines around it still run.
TEST_F(WindowBatch, EmptyLineShowsTheMessageAndTheBatchGoesOn)
{
    const ByteString pumps = site.add_category("pumps", "Pumps", {"Alpha"});
    const ByteString fans = site.add_category("fans", "Fans", {"Fan"});
    dialogs.files.push_back(list_file("list.txt", pumps + "\r\n\r\n" + fans + "\r\n"));
    // Starts as true so that the check below fails if the box's while_open callback never ran.
    bool fans_fetched_while_open = true;
    dialogs.while_open = [&](const ShownBox&) { fans_fetched_while_open = site.requested("fans"); };
    click(form.Button3);

    // Only one box is shown, the message for the empty line, and no error box.
    EXPECT_EQ(dialogs.messages(), std::vector<QString>{empty_address_message});
    EXPECT_TRUE(dialogs.errors().empty());
    EXPECT_FALSE(fans_fetched_while_open) << "the batch waits while the box is open";
    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Fan"}));
    // Counts three lines, the empty one included, although only two categories were stored.
    EXPECT_EQ(form.Label1->text(), closing_text(3));
    EXPECT_TRUE(form.Label1->finished_look());
    // The batch puts each line into Edit1 as it runs it, so the field keeps the last line's
    // address.
    EXPECT_EQ(form.Edit1->text(), QString::fromLatin1(fans.data()));
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.Button3->isEnabled());
}

// A list file of zero bytes gives zero lines: nothing is fetched, yet the closing text and
// finished look are still shown.
TEST_F(WindowBatch, EmptyListFileRunsNothingAndCountsZero)
{
    dialogs.files.push_back(list_file("empty.txt", ""));
    click(form.Button3);

    EXPECT_TRUE(site.targets().empty());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(form.Label1->text(), closing_text(0));
    EXPECT_TRUE(form.Label1->finished_look());
    // Checks the finished look's parts directly as well: red window text and a bold font.
    EXPECT_EQ(form.Label1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(form.Label1->font().bold());
}

// CR LF, LF, a missing final break, bare CR and a leading UTF-8 byte-order mark must all split
// into the same two lines, with no extra line counted.
TEST_F(WindowBatch, EveryLineBreakStyleAndAByteOrderMarkGiveTheSameBatch)
{
    const ByteString pumps = site.add_category("pumps", "Pumps", {"Alpha"});
    const ByteString fans = site.add_category("fans", "Fans", {"Fan"});
    struct Style {
        const char* name;
        std::string list;
    };
    const Style styles[] = {
        {"CR LF", pumps + "\r\n" + fans + "\r\n"},
        {"LF", pumps + "\n" + fans + "\n"},
        {"LF, none after the last line", pumps + "\n" + fans},
        {"CR", pumps + "\r" + fans + "\r"},
        {"a UTF-8 byte-order mark first, as editors save it",
         "\xEF\xBB\xBF" + pumps + "\r\n" + fans + "\r\n"},
    };
    std::vector<std::string> first_targets;
    for (const Style& style : styles) {
        SCOPED_TRACE(style.name);
        // Clears the recorded requests so that each style's targets are compared on their own
        // against the first style's.
        site.forget_requests();
        dialogs.files.push_back(list_file("list.txt", style.list));
        click(form.Button3);

        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(form.Label1->text(), closing_text(2));
        EXPECT_EQ(form.Edit1->text(), QString::fromLatin1(fans.data()));
        if (first_targets.empty())
            first_targets = site.targets();
        EXPECT_EQ(site.targets(), first_targets);
    }
    // The first request is exactly the pumps address, so the byte-order mark was not kept as part
    // of the first line.
    EXPECT_EQ(first_targets.front(), pumps);
    // The working folder is shared by every style and the store keeps growing: two names for each
    // of the five styles gives ten.
    EXPECT_EQ(folder.stored_names().size(), 2 * std::size(styles));
}

// The first category is served with `finished` set, so its run ends in the finished look before
// the second line's run fails with a 404.
TEST_F(WindowBatch, FailureInTheSecondRunEndsTheBatch)
{
    const ByteString pumps = site.add_category("pumps", "Pumps", {"Alpha"}, true);
    const ByteString fans = site.add_category("fans", "Fans", {"Fan"});
    dialogs.files.push_back(
        list_file("list.txt",
                  pumps + "\r\nhttp://www.zevaro.com/missing.html\r\n" + fans + "\r\n"));
    click(form.Button3);

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Kind::error);
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("List index out of bounds (0)\nthe category page "
                             "http://www.zevaro.com/missing.html could not be fetched: HTTP 404"));
    // The failure stops the batch, so the third line's category is never fetched.
    EXPECT_FALSE(site.requested("fans"));
    EXPECT_EQ(folder.stored_names(), std::vector<std::string>{"Alpha"});
    // The failed run's last text and look: the first run's text in the normal look.
    EXPECT_EQ(form.Label1->text(), category_done);
    EXPECT_FALSE(form.Label1->finished_look());
    // Edit1 keeps the failed line's address, the last one the batch placed there.
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("http://www.zevaro.com/missing.html"));
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.Button3->isEnabled());
}

// Points the dialog at a file in the working folder that was never written, so opening it fails.
TEST_F(WindowBatch, ListFileThatCannotBeOpenedShowsTheErrorBox)
{
    dialogs.files.push_back(QString::fromStdString((folder / "gone.txt").string()));
    click(form.Button3);

    ASSERT_EQ(dialogs.errors().size(), 1u);
    // Only the start and the closing full stop of the message are checked, since the quoted path
    // between them depends on the temporary folder.
    EXPECT_TRUE(dialogs.errors()[0].startsWith(QStringLiteral("Cannot open file \"")))
        << dialogs.errors()[0].toStdString();
    EXPECT_TRUE(dialogs.errors()[0].endsWith(QLatin1Char('.')));
    EXPECT_TRUE(site.targets().empty());
    // The status text stays at its starting value because no run began.
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Инфо"));
}

// The first click chooses an empty list; the second click has no file queued and only checks that
// the dialog comes back with the first choice already selected.
TEST_F(WindowBatch, DialogOpensWithTheLastChosenFileFromItsSecondUseOn)
{
    const QString chosen = list_file("first.txt", "");
    dialogs.files.push_back(chosen);
    click(form.Button3);
    EXPECT_EQ(form.OpenDialog1->selectedFiles(), QStringList{chosen});

    click(form.Button3);
    EXPECT_EQ(dialogs.dialog_uses, 2);
    EXPECT_EQ(dialogs.dialog_used, form.OpenDialog1);
    EXPECT_EQ(form.OpenDialog1->selectedFiles(), QStringList{chosen});
}

// The stop button is clicked at the first input moment, after the first row's status text; the run
// finishes that record, stores Alpha but not Beta, and then ends the program.
TEST_F(WindowBatch, StopDuringABatchEndsTheProgramAfterTheNextRecord)
{
    const ByteString pumps = site.add_category("pumps", "Pumps", {"Alpha", "Beta"});
    const ByteString fans = site.add_category("fans", "Fans", {"Fan"});
    dialogs.files.push_back(list_file("list.txt", pumps + "\r\n" + fans + "\r\n"));
    at_first_input([&] { click(form.Button2); });
    click(form.Button3);

    EXPECT_EQ(folder.stored_names(), std::vector<std::string>{"Alpha"});
    EXPECT_FALSE(site.requested("fans"));
    EXPECT_TRUE(form.program_ended());
    EXPECT_FALSE(form.isVisible());
    // The status keeps the text of the only row that was harvested.
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Скачиваем:\nPumps\nAlpha"));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// However the list file is chosen in the window's real dialog, the first click on the stop
// button stops the batch: the dialog leaves nothing open that would take the click.
class StopAfterTheDialog : public WindowWithSite,
                           public ::testing::WithParamInterface<RecordingDialogs::InDialog> {};

// `after_choice` queues the stop click only once the file has been chosen through the real dialog.
// click_through_window sends it to the window, so any popup the dialog left open would take the
// click first.
TEST_P(StopAfterTheDialog, TheFirstClickOnTheStopButtonEndsTheBatchAfterTheNextRecord)
{
    const ByteString pumps = site.add_category("pumps", "Pumps", {"Alpha", "Beta"});
    const ByteString fans = site.add_category("fans", "Fans", {"Fan"});
    dialogs.files.push_back(list_file("list.txt", pumps + "\r\n" + fans + "\r\n"));
    dialogs.in_dialog = GetParam();
    QWidget* popup_at_the_run = nullptr;
    dialogs.after_choice = [&] {
        at_first_input([&] {
            // Records which popup, if any, was open when the run first took input, so a failure
            // can be traced to the dialog.
            popup_at_the_run = QApplication::activePopupWidget();
            click_through_window(form.Button2);
        });
    };
    click(form.Button3);

    EXPECT_EQ(popup_at_the_run, nullptr) << "a popup of the dialog is still open";
    EXPECT_EQ(folder.stored_names(), std::vector<std::string>{"Alpha"});
    EXPECT_FALSE(site.requested("fans"));
    EXPECT_TRUE(form.program_ended());
    // Closes a popup that was left open, so it cannot take input in the tests that follow.
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

INSTANTIATE_TEST_SUITE_P(ChosenInTheDialog, StopAfterTheDialog,
                         ::testing::Values(RecordingDialogs::InDialog::path_typed_and_enter,
                                           RecordingDialogs::InDialog::double_click),
                         [](const ::testing::TestParamInfo<RecordingDialogs::InDialog>& info) {
                             // Gives each parameter a readable test name; any value other than
                             // double_click is named PathTypedAndEnter, which covers the two
                             // values listed.
                             return info.param == RecordingDialogs::InDialog::double_click
                                        ? "DoubleClickOnTheFile"
                                        : "PathTypedAndEnter";
                         });

// Closing the window during a batch does not stop it as the stop button does: the window stays
// open until all three lines have run, then hides without ending the program.
TEST_F(WindowBatch, ClosingDuringABatchLetsItRunToItsEnd)
{
    const ByteString pumps = site.add_category("pumps", "Pumps", {"Alpha"});
    const ByteString fans = site.add_category("fans", "Fans", {"Fan"});
    dialogs.files.push_back(list_file("list.txt", pumps + "\r\n\r\n" + fans + "\r\n"));
    bool open_after_close = false;
    at_first_input([&] {
        form.close();
        // Read inside the queued action, straight after close(), while the first run is still
        // going.
        open_after_close = form.isVisible();
    });
    click(form.Button3);

    EXPECT_TRUE(open_after_close);
    EXPECT_TRUE(dialogs.boxes.empty()) << "the empty line's message box closes at once";
    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Fan"}));
    EXPECT_EQ(form.Label1->text(), closing_text(3));
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.program_ended());
}

} // namespace
} // namespace harvester::testing
