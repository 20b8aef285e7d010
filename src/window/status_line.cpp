#include "window/status_line.h"

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QPalette>

#include <algorithm>

namespace harvester {

QString with_line_feeds(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            result += QLatin1Char('\n');
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            result += c;
        }
    }
    return result;
}

StatusLine::StatusLine(QWidget* parent) : QLabel(parent)
{
    // Site texts may hold "<" and "&": they are shown as they are, never as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMargin(0);
    setIndent(0);
    measure();
}

void StatusLine::set_status(const QString& text)
{
    const QString shown = with_line_feeds(text);
    line_count_ = int(shown.count(QLatin1Char('\n'))) + 1;
    setText(shown);
    measure();
}

// Both looks only override what differs from the window: the font and colour stay the
// window's otherwise.
void StatusLine::set_normal_look()
{
    finished_ = false;
    setFont(QFont());
    setPalette(QPalette());
    measure();
}

void StatusLine::set_finished_look()
{
    finished_ = true;
    QFont bold;
    bold.setBold(true);
    setFont(bold);
    QPalette red;
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    setPalette(red);
    measure();
}

// The window's design font sets its lines 13 pixels apart; a stand-in font whose own line
// spacing is smaller still gets 13, one whose spacing is larger keeps it, so no line is cut.
int StatusLine::line_height() const
{
    constexpr int design_line_height = 13;
    return std::max(design_line_height, QFontMetrics(font()).lineSpacing());
}

void StatusLine::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The window's font may change under the label; bold text is wider, so measure again.
    if (event->type() == QEvent::FontChange)
        measure();
}

// The widest line in the current font; lines already measured in that font are not measured
// again.
void StatusLine::measure()
{
    if (measured_line_height_ == 0 || font() != measured_font_) {
        measured_font_ = font();
        metrics_ = QFontMetrics(measured_font_);
        measured_line_height_ = line_height();
        line_widths_.clear();
    }
    int width = 0;
    for (const QString& line : text().split(QLatin1Char('\n')))
        width = std::max(width, line_width(line));
    resize(width, line_count_ * measured_line_height_);
}

int StatusLine::line_width(const QString& line)
{
    const auto known = line_widths_.constFind(line);
    if (known != line_widths_.constEnd())
        return *known;
    // The rows' names seldom come again: the store of widths is kept small.
    constexpr qsizetype most_lines_kept = 64;
    if (line_widths_.size() >= most_lines_kept)
        line_widths_.clear();
    const int width = metrics_.size(Qt::TextExpandTabs, line).width();
    line_widths_.insert(line, width);
    return width;
}

} // namespace harvester
