#pragma once

#include <QObject>
#include <QPointer>

class QWindow;
class QWinTaskbarProgress;

/// A window's taskbar entry, with the Windows taskbar API's shape. It owns the entry's
/// progress indicator.
class QWinTaskbarButton : public QObject
{
    Q_OBJECT

public:
    explicit QWinTaskbarButton(QObject* parent = nullptr);
    ~QWinTaskbarButton() override;

    /// Binds the entry to `window` (the native window of a top-level widget).
    void setWindow(QWindow* window);
    QWindow* window() const;
    QWinTaskbarProgress* progress() const;

private:
    QPointer<QWindow> m_window;
    QWinTaskbarProgress* m_progress;
};
