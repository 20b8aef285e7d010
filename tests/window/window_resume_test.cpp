// The window continuing an unfinished run when the user says so, and refusing to harvest in a
// working folder where another program harvests.
#include "window_fixture.h"

#include "support/program_run.h"

#include <chrono>
#include <filesystem>

namespace harvester::testing {
namespace {

using namespace std::chrono_literals;

using WindowResume = WindowWithSite;

// The question box text that a click meets when the working folder holds an unfinished run; both
// resume tests compare the box they record against it.
const QString resume_question = QStringLiteral("Продолжить с того места, где заливка прервалась?");

TEST_F(WindowResume, AFailedRunIsContinuedOnYesAndStartedOverOnNo)
{
    // Each case starts from scratch. The first click fails at record 2, the second click answers
    // the question with the case's answer, and the third click runs with nothing left unfinished.
    const ByteString address = site.add_category("pumps", "Pumps", {"Alpha", "Beta", "Gamma"});
    type_address(address);
    struct Case {
        bool answer;
        std::vector<std::string> names;
        std::vector<int> numbers;
    };
    // The first run stored Alpha and failed at Beta's page copy.
    for (const Case& c : {Case{true, {"Alpha", "Beta", "Gamma"}, {1, 2, 3}},
                          Case{false, {"Alpha", "Alpha", "Beta", "Gamma"}, {1, 2, 3, 4}}}) {
        SCOPED_TRACE(c.answer ? "Да" : "Нет");
        // Each case gets its own folder, so the first click always starts in an empty folder
        // whatever the previous case stored.
        HarvestFolder fresh;
        dialogs.boxes.clear();
        // A directory sitting at record 2's page-copy path makes writing that copy fail, so the
        // run stops after storing Alpha.
        std::filesystem::create_directory(fresh / "html/2.htm");
        click(form.Button1);
        ASSERT_EQ(fresh.stored_names(), std::vector<std::string>{"Alpha"});
        ASSERT_EQ(dialogs.errors().size(), 1u);
        // Once the obstacle is gone, only the answer to the question decides how the second click
        // goes.
        std::filesystem::remove(fresh / "html/2.htm");

        dialogs.boxes.clear();
        // RecordingDialogs replies to the next question box with this value. Да (true) continues
        // from Beta; Нет (false) starts over, so Alpha is stored a second time as record 2.
        dialogs.answers = {c.answer};
        click(form.Button1);

        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Kind::question);
        EXPECT_EQ(dialogs.boxes[0].caption, form.application_title());
        EXPECT_EQ(dialogs.boxes[0].text, resume_question);
        EXPECT_EQ(fresh.stored_names(), c.names);
        EXPECT_EQ(fresh.stored_numbers(), c.numbers);
        EXPECT_EQ(form.Label1->text(), category_done);

        // After that normal end the next run asks nothing.
        dialogs.boxes.clear();
        click(form.Button1);
        EXPECT_TRUE(dialogs.boxes.empty());
        // The third click is a plain full harvest of all three products, so the count grows by 3:
        // 3 + 3 = 6 for Да and 4 + 3 = 7 for Нет.
        EXPECT_EQ(fresh.stored_names().size(), c.names.size() + 3);
    }
}

TEST_F(WindowResume, AStoppedUpdateIsContinuedOnYesAsAnUpdate)
{
    const ByteString address = site.add_category("pumps", "Pumps", {"Alpha", "Beta"});
    type_address(address);
    click(form.Button1);
    ASSERT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Beta"}));

    // The site added two products; a window opened with --update stops after the first.
    site.add_category("pumps", "Pumps", {"Alpha", "Beta", "Gamma", "Delta"});
    {
        // This window has update but not refresh, so it stores only products the folder lacks.
        HarvestSettings update;
        update.update = true;
        TForm1 updating(update);
        updating.set_dialogs(dialogs);
        updating.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&updating));
        updating.Edit1->setText(QString::fromLatin1(address.data(), qsizetype(address.size())));
        // A queued call runs only when the event loop turns, which happens inside Button1's run.
        // The stop therefore lands during that run and not before it starts.
        QMetaObject::invokeMethod(
            &updating, [&] { click(updating.Button2); }, Qt::QueuedConnection);
        click(updating.Button1);
        ASSERT_TRUE(updating.program_ended());
    }
    // The stop cut the update after its first new product, so Delta is still missing.
    ASSERT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));

    // A window without the option, answered Да, goes on as the update it continues.
    harvester::stop_requested = 0;
    dialogs.boxes.clear();
    dialogs.answers = {true};
    click(form.Button1);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, resume_question);
    // A continued update adds only Delta. Starting over as a full harvest would have stored Alpha
    // and Beta again.
    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Delta"}));
    EXPECT_EQ(folder.stored_numbers(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(WindowResume, AFolderWhereAnotherProgramHarvestsIsRefusedWithTheMessageBox)
{
    const ByteString theirs = site.add_category("pumps", "Pumps", {"Alpha", "Beta"});
    const ByteString ours = site.add_category("fans", "Fans", {"Gamma"});
    const TempFolder output;
    // The other program waits for its listing page, holding the folder.
    site.hold_answers(2, 30s);
    // A second program process harvests `theirs` and holds the shared working folder while its
    // listing page is held back.
    RunningProgram other(HARVESTER_PROGRAM, {"-q", theirs}, output.path());
    // Polls up to 1000 × 10 ms, about 10 s, until the site has seen the other program's first
    // request. Only then is the folder surely taken before the window tries.
    for (int i = 0; i < 1000 && site.targets().empty(); ++i)
        QTest::qWait(10);
    ASSERT_FALSE(site.targets().empty());

    type_address(ours);
    click(form.Button1);
    const QString list = list_file("list.txt", ours + "\r\n");
    // The file dialog that Button3 opens returns this list file.
    dialogs.files = {list};
    click(form.Button3);

    const QString busy = QStringLiteral("В этой папке уже идёт заливка.");
    // Button1 and Button3 are each refused with their own box.
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    for (const ShownBox& box : dialogs.boxes) {
        EXPECT_EQ(box.kind, ShownBox::Kind::message);
        EXPECT_EQ(box.caption, form.application_title());
        EXPECT_EQ(box.text, busy);
    }
    EXPECT_FALSE(site.requested("fans"));

    // Releasing the held answers lets the other program finish, and with it the folder.
    site.hold_answers(0, 0ms);
    const ProgramOutcome outcome = other.wait();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Beta"}));

    // Free again once it ended.
    dialogs.boxes.clear();
    click(form.Button1);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
}

} // namespace
} // namespace harvester::testing
