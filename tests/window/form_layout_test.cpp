// Form1 as it opens and as its status line changes: parts, geometry, texts, tab order, focus,
// the two looks of the status line, the window following its controls, and the first activation.
#include "recording_dialogs.h"
#include "window/form1.h"
#include "window/status_line.h"
#include "window/stop_request.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace harvester {
namespace {

using testing::RecordingDialogs;

// "Скачиваем:" CR LF "Cat" CR LF "Name": the progress text of one row.
const ByteString progress_text = "\xD1\xEA\xE0\xF7\xE8\xE2\xE0\xE5\xEC:\r\nCat\r\nName";

// Each test gets a fresh form and recorder; `dialogs` is declared before `form`, so it is built
// first and destroyed after the form that was handed it.
class FormLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The flag is global and outlives each test: a Button2 click in one test would otherwise
        // leave it at 1 for the next.
        harvester::stop_requested = 0;
        // Given before the form is shown, so any box or file dialog the form opens during a test
        // is answered and recorded by `dialogs`.
        form.set_dialogs(dialogs);
    }

    // Tests that check geometry, focus, painting or activation call this first; the others work on
    // the form before it has ever been shown.
    void open()
    {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    RecordingDialogs dialogs;
    TForm1 form;
};

TEST_F(FormLayout, PartsHaveTheirPlacesSizesAndTexts)
{
    open();
    struct Part {
        const char* name;
        QRect geometry;
        QString text;
    };
    // Expected rectangles are in the form's client coordinates, as geometry() reports them for a
    // child.
    const Part parts[] = {
        {"Button1", QRect(32, 32, 89, 25), QStringLiteral("Слить раздел")},
        {"Button2", QRect(320, 128, 65, 25), QStringLiteral("Обрубить")},
        {"Edit1", QRect(0, 0, 385, 21), QString()},
        {"Button3", QRect(208, 32, 153, 25), QStringLiteral("Слить из текстового файла")},
    };
    for (const Part& part : parts) {
        SCOPED_TRACE(part.name);
        // Parts are looked up by object name, so these names are part of what is tested, not just
        // the member pointers.
        QWidget* widget = form.findChild<QWidget*>(QString::fromLatin1(part.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), part.geometry);
        // Only buttons and the line edit have their text checked; Edit1 must start empty.
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), part.text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            EXPECT_EQ(edit->text(), part.text);
        }
    }
    EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("Label1")), form.Label1);
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Инфо"));
    EXPECT_EQ(form.Label1->pos(), QPoint(0, 72));
    // 13 pixels per line whatever the stand-in font's own spacing (12 for Liberation Sans);
    // the width follows the font.
    EXPECT_EQ(form.Label1->height(), 13);
    // The width varies with the font, so it is recorded in the test's output for inspection
    // instead of asserted.
    RecordProperty(
        "label_size",
        QStringLiteral("%1x%2").arg(form.Label1->width()).arg(form.Label1->height()).toStdString());
    // The accessor and the public member must be one object, not a copy.
    EXPECT_EQ(&form.query1(), &form.Query1);
}

TEST_F(FormLayout, WindowIsForm1AtItsPlaceWithAFixedClientArea)
{
    open();
    EXPECT_EQ(form.objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));
    // frameGeometry includes the window frame, so this is the outer corner, while size() below is
    // the client area alone.
    EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(192, 107));
    EXPECT_EQ(form.size(), QSize(385, 153));
    // Equal minimum and maximum sizes are what refuse the resize tried next.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());

    // A resize from outside is not taken.
    form.resize(500, 300);
    // Lets the resize request be handled before the size is read again.
    QApplication::processEvents();
    EXPECT_EQ(form.size(), QSize(385, 153));
}

TEST_F(FormLayout, FontIsAskedForByNameAndShowsCyrillic)
{
    // Checked without showing the form: the font is set when the form is built.
    EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form.font().pointSize(), 8);
    EXPECT_FALSE(form.font().bold());
    const QFontMetrics metrics(form.Button1->font());
    // Each letter must be in the font actually resolved for the button; a failure prints the code
    // point in hex, e.g. U+421 for the first letter.
    for (QChar letter : QStringLiteral("СлитьраздеИнфоЖЯё"))
        EXPECT_TRUE(metrics.inFont(letter)) << "U+" << std::hex << int(letter.unicode());
}

TEST_F(FormLayout, FocusStartsOnButton1AndTabFollowsTheOrder)
{
    open();
    // Polls until the form gives Button1 the focus, failing after qWaitFor's default timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form.Button1; }));
    // Expected order Button1 → Button2 → Edit1 → Button3, then back to Button1, so the cycle
    // wraps.
    const QWidget* expected[] = {form.Button2, form.Edit1, form.Button3, form.Button1};
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << "after Tab: " << QApplication::focusWidget()->objectName().toStdString();
    }
}

TEST_F(FormLayout, ThreeLineProgressTextIsThreeLinesHighFromTop72)
{
    open();
    // Three lines at 13 pixels give 39; 72 + 39 = 111 stays below 153, so the window keeps its
    // base size.
    form.set_status_text(progress_text);
    QApplication::processEvents();
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Скачиваем:\nCat\nName"));
    EXPECT_EQ(form.Label1->pos(), QPoint(0, 72));
    EXPECT_EQ(form.Label1->height(), 39);
    EXPECT_EQ(form.size(), QSize(385, 153));
}

TEST_F(FormLayout, EveryKindOfLineBreakStartsALine)
{
    struct Case {
        const char* text;
        int lines;
    };
    // "" still counts as one line; "\n\r" is two breaks (three lines) while "\r\n" is one; a
    // trailing break adds an empty last line.
    const Case cases[] = {
        {"one", 1},  {"", 1},       {"a\r\nb", 2},     {"a\rb", 2},
        {"a\nb", 2}, {"a\n\rb", 3}, {"a\r\n\r\nb", 3}, {"a\r\nb\r\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        form.set_status_text(c.text);
        EXPECT_EQ(form.Label1->height(), c.lines * 13);
        // Each break, of whatever kind, ends up as exactly one '\n' in the label text.
        EXPECT_EQ(form.Label1->text().count(QLatin1Char('\n')), c.lines - 1);
    }
}

TEST_F(FormLayout, TabsAreExpanded)
{
    // Same letters with a space and then a tab: only tab expansion can make the second one wider.
    form.set_status_text("a b");
    const int with_blank = form.Label1->width();
    form.set_status_text("a\tb");
    EXPECT_GT(form.Label1->width(), with_blank);
    EXPECT_EQ(form.Label1->height(), 13);
}

TEST_F(FormLayout, WideTextWidensTheWindowAndAShortOneNarrowsItBack)
{
    open();
    // Eighty W's are wider than the 385-pixel base width; since the line starts at x = 0, the
    // window width equals the label width.
    form.set_status_text(ByteString(80, 'W'));
    QApplication::processEvents();
    ASSERT_GT(form.Label1->width(), 385);
    EXPECT_EQ(form.width(), form.Label1->width());
    EXPECT_EQ(form.height(), 153);

    form.set_status_text("short");
    QApplication::processEvents();
    EXPECT_EQ(form.size(), QSize(385, 153));
}

TEST_F(FormLayout, TallTextMakesTheWindowTallerAndItShrinksBack)
{
    open();
    // Builds "1" CR LF "2" … CR LF "10": ten lines, 10 × 13 = 130, and 72 + 130 = 202 exceeds the
    // base height of 153.
    ByteString ten_lines = "1";
    for (char digit = '2'; digit <= '9'; ++digit)
        ten_lines += ByteString("\r\n") + digit;
    ten_lines += "\r\n10";
    form.set_status_text(ten_lines);
    QApplication::processEvents();
    EXPECT_EQ(form.Label1->height(), 130);
    EXPECT_EQ(form.height(), 72 + 130);

    form.set_status_text(progress_text);
    QApplication::processEvents();
    EXPECT_EQ(form.size(), QSize(385, 153));
}

TEST_F(FormLayout, StatusLineHasANormalAndAFinishedLook)
{
    open();
    // Captured before any look change so the normal look can be checked as restoring the form's
    // own text colour.
    const QColor window_text = form.palette().color(QPalette::WindowText);
    form.set_status_text("Finished");
    const int normal_width = form.Label1->width();

    form.set_finished_look();
    EXPECT_TRUE(form.Label1->font().bold());
    EXPECT_EQ(form.Label1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(form.Label1->font().family(), form.font().family());
    // Switching look alone must remeasure the current text, without a new set_status_text.
    EXPECT_GT(form.Label1->width(), normal_width) << "bold text is measured again";
    EXPECT_EQ(form.Label1->height(), 13);
    // Bold keeps the 13-pixel line: three lines give 39.
    form.set_status_text("Finished\r\nin\r\nred");
    EXPECT_EQ(form.Label1->height(), 39);
    form.set_status_text("Finished");

    form.set_normal_look();
    const QFont font = form.Label1->font();
    EXPECT_FALSE(font.bold() || font.italic() || font.underline() || font.strikeOut());
    EXPECT_EQ(form.Label1->palette().color(QPalette::WindowText), window_text);
    EXPECT_EQ(form.Label1->width(), normal_width);
}

TEST_F(FormLayout, FontWithTallerLinesKeepsItsOwnSpacingSoNoLineIsCut)
{
    // At 20 points the font's line spacing exceeds 13, so the line height rises to it instead of
    // staying 13.
    QFont large = form.font();
    large.setPointSize(20);
    form.setFont(large);
    form.set_status_text(progress_text);
    const int spacing = QFontMetrics(form.Label1->font()).lineSpacing();
    ASSERT_GT(spacing, 13);
    EXPECT_EQ(form.Label1->height(), 3 * spacing);

    // The bold font is measured again for the height as well.
    form.set_finished_look();
    EXPECT_EQ(form.Label1->height(), 3 * QFontMetrics(form.Label1->font()).lineSpacing());
}

TEST_F(FormLayout, StatusLineShowsMarkupAsText)
{
    form.set_status_text("<b>bold</b> &amp;");
    EXPECT_EQ(form.Label1->text(), QStringLiteral("<b>bold</b> &amp;"));
    // Markup and entities are shown literally because the label is in plain-text mode.
    EXPECT_EQ(form.Label1->textFormat(), Qt::PlainText);
}

TEST_F(FormLayout, OpenDialogIsSetUpForOneExistingTextFile)
{
    auto* dialog = form.findChild<QFileDialog*>(QStringLiteral("OpenDialog1"));
    ASSERT_EQ(dialog, form.OpenDialog1);
    // The dialog exists as a hidden child before the form is shown or a file is chosen.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Открываем файл со списком ссылок"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Text files (*.txt)")});
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("Text files (*.txt)"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("txt"));
    EXPECT_TRUE(dialog->isSizeGripEnabled());
}

TEST_F(FormLayout, FirstActivationClearsTheStopRequestLaterOnesDoNot)
{
    // Both changes are made before the first show, so the checks below show what the first
    // activation resets.
    harvester::stop_requested = 1;
    form.Button3->setText(QStringLiteral("x"));
    open();
    EXPECT_TRUE(form.has_been_activated());
    EXPECT_EQ(harvester::stop_requested, 0);
    EXPECT_EQ(form.Button3->text(), QStringLiteral("Слить из текстового файла"));

    // Button2 sets the flag, proving the reset happened only once and not at every activation.
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    ASSERT_EQ(harvester::stop_requested, 1);

    // Another window takes the activation, then Form1 gets it back.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(harvester::stop_requested, 1);
}

TEST_F(FormLayout, StopButtonWhileIdleShowsNothing)
{
    open();
    form.Edit1->setText(QStringLiteral("typed"));
    // Stop while no run is going only sets the flag: no box, no label change, the typed address
    // kept and the form still usable.
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(harvester::stop_requested, 1);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Инфо"));
    EXPECT_FALSE(form.Label1->finished_look());
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("typed"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Button1->isEnabled());
}

TEST_F(FormLayout, ClosingWhileIdleClosesTheWindow)
{
    open();
    // close() returning true means the close was accepted; the program is not marked ended while
    // idle.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.program_ended());
}

TEST_F(FormLayout, AddressFieldReachesARunAsWindows1251)
{
    // keyClicks sends the Latin-1 part; the rest goes through sendKeyEvent below.
    QTest::keyClicks(form.Edit1, QStringLiteral("http://x/"));
    // keyClicks takes Latin-1 only; other letters arrive as key events carrying their text.
    for (QChar letter : QStringLiteral("Каталог€"))
        QTest::sendKeyEvent(QTest::Click, form.Edit1, Qt::Key_unknown, QString(letter),
                            Qt::NoModifier);
    EXPECT_EQ(form.address_text(), "http://x/\xCA\xE0\xF2\xE0\xEB\xEE\xE3\x88"); // "Каталог€"
    // A character with no place in the code page comes out as '?'.
    form.Edit1->setText(QStringLiteral("a→b"));
    EXPECT_EQ(form.address_text(), "a?b");
}

} // namespace
} // namespace harvester
