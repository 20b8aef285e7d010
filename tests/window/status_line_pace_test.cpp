// The status line and the window's size when texts come fast and repeat, as on a quick site:
// every text still measured as a whole in the current look, the window following each one,
// the texts of a run arriving in order, and the last of them painted once the run is over.
#include "window_fixture.h"

#include <QApplication>
#include <QFontMetrics>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace harvester::testing {
namespace {

// The size the status line's rules give its current text in its current font.
QSize expected_label_size(const StatusLine& label)
{
    const QString text = label.text();
    const int width = QFontMetrics(label.font()).size(Qt::TextExpandTabs, text).width();
    return {width, int(text.count(QLatin1Char('\n')) + 1) * label.line_height()};
}

// The client area: the bounding box of the controls, the status line at 0, 72.
QSize expected_window_size(const StatusLine& label)
{
    const QSize line = expected_label_size(label);
    return {std::max(385, line.width()), std::max(153, 72 + line.height())};
}

// "Скачиваем:" CR LF category CR LF name: the progress text of one row.
ByteString progress_text(const ByteString& category, const ByteString& name)
{
    return "\xD1\xEA\xE0\xF7\xE8\xE2\xE0\xE5\xEC:\r\n" + category + "\r\n" + name;
}

enum class Look { keep, normal, finished };

struct Step {
    const char* name;
    ByteString text;
    Look look;
};

// Texts one after the other without the window handling any input in between; repeated
// lines and repeated texts in changing looks.
std::vector<Step> quick_steps()
{
    const ByteString wide(80, 'W');
    ByteString tall = "1";
    for (char digit = '2'; digit <= '9'; ++digit)
        tall += ByteString("\r\n") + digit;
    return {
        {"first row", progress_text("Pumps", "Alpha"), Look::keep},
        {"next row, two lines repeated", progress_text("Pumps", "Beta"), Look::keep},
        {"the same text again", progress_text("Pumps", "Beta"), Look::keep},
        {"a wide text", wide, Look::keep},
        {"the wide text again", wide, Look::keep},
        {"the wide text in bold", wide, Look::finished},
        {"back to a row in bold", progress_text("Pumps", "Beta"), Look::keep},
        {"the row in the normal look", progress_text("Pumps", "Beta"), Look::normal},
        {"a tall text", tall, Look::keep},
        {"tabs on lines that came before", "Pumps\tBeta\r\nW\r\nPumps", Look::keep},
        {"an empty line between", "Alpha\r\n\r\nAlpha", Look::keep},
        {"Cyrillic, bold", "\xCA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xFF \xE7\xE0\xEB\xE8\xF2\xE0",
         Look::finished},
        {"the same text, normal", "\xCA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xFF \xE7\xE0\xEB\xE8\xF2\xE0",
         Look::normal},
        {"a short text last", "short", Look::keep},
    };
}

void apply(TForm1& form, const Step& step)
{
    if (step.look == Look::normal)
        form.set_normal_look();
    else if (step.look == Look::finished)
        form.set_finished_look();
    form.set_status_text(step.text);
}

class StatusLinePace : public ::testing::Test {
protected:
    void SetUp() override
    {
        harvester::stop_requested = 0;
        form.set_dialogs(dialogs);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    RecordingDialogs dialogs;
    TForm1 form;
};

TEST_F(StatusLinePace, EveryTextIsMeasuredAsAWholeAndTheWindowFollowsAtOnce)
{
    for (const Step& step : quick_steps()) {
        SCOPED_TRACE(step.name);
        apply(form, step);
        EXPECT_EQ(form.Label1->size(), expected_label_size(*form.Label1));
        EXPECT_EQ(form.size(), expected_window_size(*form.Label1));
    }
}

TEST_F(StatusLinePace, QuickTextsEndInTheSizeTheLastTextAloneGives)
{
    for (const Step& step : quick_steps())
        apply(form, step);
    QApplication::processEvents();

    TForm1 fresh;
    fresh.set_dialogs(dialogs);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    fresh.set_status_text(quick_steps().back().text);
    QApplication::processEvents();

    EXPECT_EQ(form.Label1->text(), fresh.Label1->text());
    EXPECT_EQ(form.Label1->size(), fresh.Label1->size());
    EXPECT_EQ(form.size(), fresh.size());
    EXPECT_EQ(form.size(), QSize(385, 153));
}

TEST_F(StatusLinePace, NewFontIsMeasuredAgainForLinesSeenBefore)
{
    const ByteString text = progress_text("Pumps", "Alpha");
    form.set_status_text(text);
    const int normal_width = form.Label1->width();

    QFont large = form.font();
    large.setPointSize(20);
    form.setFont(large);
    form.set_status_text(text);
    EXPECT_GT(form.Label1->width(), normal_width);
    EXPECT_EQ(form.Label1->size(), expected_label_size(*form.Label1));
    EXPECT_EQ(form.size(), expected_window_size(*form.Label1));
}

// Records what the status line showed each time it was painted.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(StatusLine& label) : label_(label) { label.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &label_ && event->type() == QEvent::Paint)
            painted.push_back(label_.text());
        return QObject::eventFilter(watched, event);
    }

    std::vector<QString> painted;

private:
    StatusLine& label_;
};

// Calls `look` at every moment a run lets the window handle its waiting input, from the
// next on, while it lives: a queued call that queues itself again, once per round of events.
class AtEveryInput {
public:
    AtEveryInput(QObject& context, std::function<void()> look)
        : context_(context), look_(std::move(look))
    {
        queue();
    }
    ~AtEveryInput() { *alive_ = false; }

private:
    void queue()
    {
        QMetaObject::invokeMethod(
            &context_,
            [this, alive = alive_] {
                if (!*alive)
                    return;
                look_();
                queue();
            },
            Qt::QueuedConnection);
    }

    QObject& context_;
    std::function<void()> look_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

using RunOfManyRows = WindowWithSite;

TEST_F(RunOfManyRows, TextsArriveInOrderAndTheLastIsPaintedAfterTheRun)
{
    std::vector<ByteString> names;
    for (int i = 1; i <= 40; ++i)
        names.push_back("Row " + std::to_string(i));
    type_address(site.add_category("pumps", "Pumps", names));

    // At every moment the run lets the window handle its input: the text, the line's size and
    // the window's, each text once.
    struct Seen {
        QString text;
        QSize label;
        QSize window;
    };
    std::vector<Seen> seen;
    PaintRecorder recorder(*form.Label1);
    {
        AtEveryInput each_input(form, [&] {
            if (seen.empty() || seen.back().text != form.Label1->text())
                seen.push_back({form.Label1->text(), form.Label1->size(), form.size()});
        });
        click(form.Button1);
    }

    ASSERT_EQ(seen.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(seen[i].text,
                  QStringLiteral("Скачиваем:\nPumps\n") + QString::fromStdString(names[i]));
        EXPECT_EQ(seen[i].label.height(), 39);
        EXPECT_EQ(seen[i].window, QSize(385, 153));
    }
    EXPECT_EQ(folder.stored_names().size(), names.size());
    EXPECT_EQ(form.Label1->text(), category_done);
    EXPECT_EQ(form.size(), QSize(385, 153));

    // Whatever paints waited during the run, the closing text reaches the screen.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !recorder.painted.empty() && recorder.painted.back() == category_done; }));
    // And the window paints as before once the run is over.
    form.set_status_text("idle");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return !recorder.painted.empty() && recorder.painted.back() == QStringLiteral("idle");
    }));
}

TEST_F(RunOfManyRows, StopClickedAtALaterRowEndsTheRunAfterThatRecord)
{
    std::vector<ByteString> names;
    for (int i = 1; i <= 20; ++i)
        names.push_back("Row " + std::to_string(i));
    type_address(site.add_category("pumps", "Pumps", names));

    // The stop button is clicked while the run handles its input at the fifth row.
    bool clicked = false;
    {
        AtEveryInput each_input(form, [&] {
            if (!clicked && form.Label1->text().endsWith(QStringLiteral("\nRow 5"))) {
                clicked = true;
                click(form.Button2);
            }
        });
        click(form.Button1);
    }

    EXPECT_TRUE(clicked);
    EXPECT_EQ(folder.stored_names().size(), 5u);
    EXPECT_TRUE(form.program_ended());
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(site.requested("pumps-6"));
}

} // namespace
} // namespace harvester::testing
