#pragma once

#include <QElapsedTimer>
#include <QTimer>

class QWidget;

namespace harvester {

// On loopback a run changes the status line a thousand times a second, and handles the
// window's input after each change; painting each change costs a round trip to the display
// server, longer than the row itself. No screen shows more than one picture a frame, so
// while a run goes on the window paints at most once a frame: a paint asked for sooner waits
// for the frame's end, and is carried out at the first handling of input after it, covering
// every change made meanwhile. A run slower than a frame a row paints every change at once.
class PaintPacer {
public:
    explicit PaintPacer(QWidget& window);

    // Called with an update request of the window during a run: true when the request is to
    // wait (it is then carried out at the end of the current frame), false when the window
    // is to paint now.
    bool defer();

private:
    int frame_milliseconds() const;
    void paint_waiting();

    QWidget& window_;
    QElapsedTimer since_paint_;
    QTimer frame_end_;
};

} // namespace harvester
