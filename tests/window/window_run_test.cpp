// One category run started from the window, against the real run, store and a loopback site.
#include "window_fixture.h"

#include <QApplication>

#include <filesystem>

namespace harvester::testing {
namespace {

using WindowRun = WindowWithSite;

TEST_F(WindowRun, Button1HarvestsTheCategoryInTheAddressField)
{
    const ByteString address = site.add_category("pumps", "Pumps", {"Alpha", "Beta"});
    type_address(address);

    QString progress;
    int progress_height = 0;
    // Each flag starts opposite to its expected value, so the checks fail if the hook never ran.
    bool button1_enabled = true, button2_enabled = false, button3_enabled = true;
    // The snapshot is taken through the fixture's at_first_input hook while the run is under way,
    // so it shows the window's mid-run state rather than its state after the run.
    at_first_input([&] {
        progress = form.Label1->text();
        progress_height = form.Label1->height();
        button1_enabled = form.Button1->isEnabled();
        button2_enabled = form.Button2->isEnabled();
        button3_enabled = form.Button3->isEnabled();
    });
    click(form.Button1);

    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(folder.stored_numbers(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(std::filesystem::exists(folder / "html/1.htm"));
    EXPECT_EQ(read_file(folder / "images/00000002.jpg"), "picture of pumps-2");
    EXPECT_TRUE(dialogs.boxes.empty());

    // The progress text runs over three lines: the fixed heading, the category name, then the
    // product being fetched.
    EXPECT_EQ(progress, QStringLiteral("Скачиваем:\nPumps\nAlpha"));
    EXPECT_EQ(progress_height, 39);
    EXPECT_FALSE(button1_enabled);
    EXPECT_TRUE(button2_enabled);
    EXPECT_FALSE(button3_enabled);

    EXPECT_EQ(form.Label1->text(), category_done);
    // A category added without the last flag keeps the plain look, unlike the one in the next
    // test.
    EXPECT_FALSE(form.Label1->finished_look());
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.Button3->isEnabled());
    EXPECT_FALSE(form.busy());
    EXPECT_TRUE(form.isVisible());
}

// The category name reaches the window as bytes, and the progress line must show it as Cyrillic.
TEST_F(WindowRun, CategoryThatLinksOnEndsRedAndBoldAndShowsCyrillic)
{
    // "Насосы"
    type_address(site.add_category("pumps", "\xCD\xE0\xF1\xEE\xF1\xFB", {"Alpha"}, true));
    QString progress;
    at_first_input([&] { progress = form.Label1->text(); });
    click(form.Button1);

    EXPECT_EQ(progress, QStringLiteral("Скачиваем:\nНасосы\nAlpha"));
    EXPECT_EQ(form.Label1->text(), category_done);
    // The category flagged true ends with the finished look on the status label.
    EXPECT_TRUE(form.Label1->finished_look());
    EXPECT_EQ(folder.stored_names().size(), 1u);
}

TEST_F(WindowRun, EmptyAddressShowsTheMessageBox)
{
    bool buttons_disabled = false;
    // The hook runs while the box is open, so it records whether both buttons were disabled at
    // that moment.
    dialogs.while_open = [&](const ShownBox&) {
        buttons_disabled = !form.Button1->isEnabled() && !form.Button3->isEnabled();
    };
    click(form.Button1);

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Kind::message);
    EXPECT_EQ(dialogs.boxes[0].caption, form.application_title());
    EXPECT_EQ(dialogs.boxes[0].text, empty_address_message);
    EXPECT_TRUE(buttons_disabled);
    // An empty address ends the click before any fetch. The label keeps its idle text.
    EXPECT_TRUE(site.targets().empty());
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Инфо"));
    EXPECT_TRUE(form.Button1->isEnabled());
}

TEST_F(WindowRun, FailureShowsTheErrorBoxAndTheWindowGoesOn)
{
    type_address("http://www.zevaro.com/missing.html");
    click(form.Button1);

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Kind::error);
    EXPECT_EQ(dialogs.boxes[0].caption, form.application_title());
    // The message ends in ')', so no full stop is added. The fetch failure appears as the cause on
    // the second line.
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("List index out of bounds (0)\nthe category page "
                             "http://www.zevaro.com/missing.html could not be fetched: HTTP 404"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.Button3->isEnabled());

    // The window is idle again: the next run works.
    type_address(site.add_category("pumps", "Pumps", {"Alpha"}));
    click(form.Button1);
    EXPECT_EQ(folder.stored_names(), std::vector<std::string>{"Alpha"});
    // The boxes were not cleared, so still one box means the second run showed none.
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(WindowRun, StoreFailureGetsItsFullStopInTheErrorBox)
{
    // With the database file gone the store cannot open, and the run fails before it fetches
    // anything.
    std::filesystem::remove(folder / "zevaro.mdb");
    type_address(site.add_category("pumps", "Pumps", {"Alpha"}));
    click(form.Button1);

    ASSERT_EQ(dialogs.errors().size(), 1u);
    const QStringList lines = dialogs.errors()[0].split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << dialogs.errors()[0].toStdString();
    EXPECT_FALSE(lines[0].isEmpty());
    // Whatever the store's message is, its line obeys the full-stop rule: it ends in '.', or its
    // last character is at most 0x2E.
    EXPECT_TRUE(lines[0].endsWith(QLatin1Char('.')) || lines[0].back().unicode() <= 0x2E)
        << lines[0].toStdString();
    // Below it the cause, as the command line's second line gives it.
    const std::string database =
        (std::filesystem::canonical(folder.path()) / "zevaro.mdb").string();
    EXPECT_EQ(lines[1].toStdString(), "the database " + database
                                          + " could not be opened: the folder has no such file; "
                                            "harvester --init prepares it");
    EXPECT_TRUE(site.targets().empty()) << "the run ends before its first fetch";
}

// A stop clicked while idle stays pending. The next run stores one record, then ends the program
// and hides the window.
TEST_F(WindowRun, StopClickedWhileIdleEndsTheProgramAfterTheNextRecord)
{
    type_address(site.add_category("pumps", "Pumps", {"Alpha", "Beta", "Gamma"}));
    click(form.Button2);
    EXPECT_TRUE(form.isVisible());
    click(form.Button1);

    EXPECT_EQ(folder.stored_names(), std::vector<std::string>{"Alpha"});
    EXPECT_TRUE(form.program_ended());
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(site.requested("pumps-2"));
    // The label keeps the last progress text, because the run ended by the stop and not with
    // "category done".
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Скачиваем:\nPumps\nAlpha"));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(WindowRun, StopClickedDuringARunEndsItAfterTheCurrentRecord)
{
    type_address(site.add_category("pumps", "Pumps", {"Alpha", "Beta"}));
    at_first_input([&] { click(form.Button2); });
    click(form.Button1);

    EXPECT_EQ(folder.stored_names(), std::vector<std::string>{"Alpha"});
    EXPECT_TRUE(form.program_ended());
    EXPECT_FALSE(form.isVisible());
}

TEST_F(WindowRun, StartClickedDuringARunStartsNoSecondRun)
{
    type_address(site.add_category("pumps", "Pumps", {"Alpha", "Beta"}));
    // Inside the run both start buttons are ignored. Button1 starts no second run, and Button3
    // never opens the file dialog, so dialog_uses stays 0.
    at_first_input([&] {
        click(form.Button1);
        click(form.Button3);
    });
    click(form.Button1);

    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(dialogs.dialog_uses, 0);
}

// Closing mid-run leaves the window open until the run has stored everything, then hides it. A
// close is not a stop, so program_ended stays false.
TEST_F(WindowRun, ClosingDuringARunWaitsForItsEnd)
{
    type_address(site.add_category("pumps", "Pumps", {"Alpha", "Beta"}));
    bool open_after_close = false;
    at_first_input([&] {
        form.close();
        open_after_close = form.isVisible();
    });
    click(form.Button1);

    EXPECT_TRUE(open_after_close);
    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(form.Label1->text(), category_done);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.program_ended());
}

} // namespace
} // namespace harvester::testing
