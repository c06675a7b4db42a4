#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

/// Drives a modal flow from inside its event loop: waits for a visible top-level widget whose
/// class inherits `className` and runs `action` on it once. Gives up after `timeoutMs`.
class WidgetWatcher : public QObject
{
    Q_OBJECT

public:
    WidgetWatcher(const char* className, std::function<void(QWidget*)> action, int timeoutMs = 20000);

    /// True once the action has run to its end.
    bool done() const { return m_done; }

private:
    void look();

    const char* m_className;
    std::function<void(QWidget*)> m_action;
    QTimer m_poll;
    int m_ticksLeft;
    bool m_done = false;
};
