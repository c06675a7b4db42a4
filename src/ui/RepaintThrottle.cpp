#include "RepaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

RepaintThrottle::RepaintThrottle(QWidget* window, int minimumIntervalMs)
    : QObject(window)
    , window(window)
    , minimumIntervalMs(minimumIntervalMs)
{
    deferred.setSingleShot(true);
    connect(&deferred, &QTimer::timeout, this, &RepaintThrottle::paintDeferred);
    window->installEventFilter(this);
}

bool RepaintThrottle::eventFilter(QObject* watched, QEvent* event)
{
    // The window's pending paints all arrive as one update request to the window itself.
    if (watched != window || event->type() != QEvent::UpdateRequest)
        return false;
    if (!sinceLastPaint.isValid() || sinceLastPaint.elapsed() >= minimumIntervalMs) {
        sinceLastPaint.start();
        return false;
    }
    if (!deferred.isActive())
        deferred.start(int(minimumIntervalMs - sinceLastPaint.elapsed()));
    return true;
}

void RepaintThrottle::paintDeferred()
{
    // The request held back is asked for again; the window's own one stays marked as sent
    // until a request reaches it.
    QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
