#include "window/paint_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace harvester {

PaintPacer::PaintPacer(QWidget& window) : window_(window)
{
    frame_end_.setSingleShot(true);
    QObject::connect(&frame_end_, &QTimer::timeout, [this] { paint_waiting(); });
}

bool PaintPacer::defer()
{
    const qint64 frame = frame_milliseconds();
    const qint64 since = since_paint_.isValid() ? since_paint_.elapsed() : frame;
    if (since >= frame) {
        // This paint covers whatever waited.
        frame_end_.stop();
        since_paint_.start();
        return false;
    }
    if (!frame_end_.isActive())
        frame_end_.start(int(frame - since));
    return true;
}

// One frame of the window's screen; 60 a second where the screen gives no rate.
int PaintPacer::frame_milliseconds() const
{
    const QScreen* screen = window_.screen();
    const qreal rate = screen != nullptr && screen->refreshRate() >= 1 ? screen->refreshRate() : 60;
    return int(std::ceil(1000 / rate));
}

// The request that waited. Qt posts no other while one is outstanding, so it must reach the
// window even when the run has ended meanwhile.
void PaintPacer::paint_waiting()
{
    since_paint_.invalidate();
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window_, &request);
}

} // namespace harvester
