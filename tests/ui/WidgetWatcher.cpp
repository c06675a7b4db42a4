#include "WidgetWatcher.h"

#include <QApplication>
#include <QWidget>

namespace {
const int pollIntervalMs = 10;
}

WidgetWatcher::WidgetWatcher(const char* className, std::function<void(QWidget*)> action, int timeoutMs)
    : m_className(className)
    , m_action(std::move(action))
    , m_ticksLeft(timeoutMs / pollIntervalMs)
{
    connect(&m_poll, &QTimer::timeout, this, &WidgetWatcher::look);
    m_poll.start(pollIntervalMs);
}

void WidgetWatcher::look()
{
    if (--m_ticksLeft <= 0) {
        m_poll.stop();
        return;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !widget->inherits(m_className))
            continue;
        // Stop first: the action may open a modal flow of its own and wait inside it.
        m_poll.stop();
        m_action(widget);
        m_done = true;
        return;
    }
}
