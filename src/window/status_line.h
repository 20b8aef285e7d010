#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QString>

namespace harvester {

// The status line: a static text whose size follows its text. CR LF, CR and LF each start a
// new line, tabs are expanded, long lines are not wrapped; its width is that of the widest
// line in its font and its height the number of lines times the line height, 13 pixels. It has
// two looks: normal (window-text colour, regular) and finished (red, bold).
class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent);

    void set_status(const QString& text);
    void set_normal_look();
    void set_finished_look();
    bool finished_look() const { return finished_; }

    // The height of one line of text in the current look: 13 pixels, or the font's line
    // spacing where that is larger.
    int line_height() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void measure();
    int line_width(const QString& line);

    int line_count_ = 1;
    bool finished_ = false;
    // What measuring needs of the font, kept while the font stays the same: the progress text
    // changes row after row, but only its last line is new each time.
    QFont measured_font_;
    QFontMetrics metrics_{measured_font_};
    int measured_line_height_ = 0;
    QHash<QString, int> line_widths_;
};

// The text with every CR LF, lone CR and lone LF turned into one "\n".
QString with_line_feeds(const QString& text);

} // namespace harvester
