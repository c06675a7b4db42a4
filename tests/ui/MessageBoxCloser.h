#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

/// Watches for message boxes while a test drives a modal flow: every box that appears is
/// recorded and closed with its OK button. Gives up after `timeoutMs` so no test waits forever.
class MessageBoxCloser : public QObject
{
    Q_OBJECT

public:
    explicit MessageBoxCloser(int timeoutMs = 10000);

    QStringList texts() const { return m_texts; }

private:
    void closeVisibleBoxes();

    QTimer m_poll;
    QStringList m_texts;
    int m_ticksLeft;
};
