#include "WebBrowserEventFilter.h"

#include <ActiveQt/QAxWidget>

#include <QEvent>

WebBrowserEventFilter::WebBrowserEventFilter(QObject* parent)
    : QObject(parent)
{
}

WebBrowserEventFilter::~WebBrowserEventFilter() = default;

bool WebBrowserEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && watched) {
        auto* widget = qobject_cast<QAxWidget*>(watched);
        if (widget && !widget->hasFocus())
            widget->setFocus(Qt::OtherFocusReason);
    }
    return QObject::eventFilter(watched, event);
}
