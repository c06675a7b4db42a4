#pragma once

#include <QProcess>

/// A process object that can let go of the program it started: once the start is confirmed,
/// `setProcessState(QProcess::NotRunning)` makes the object forget the child, so destroying the
/// object neither stops the program nor waits for it, and the program outlives the launcher.
class DetachableProcess : public QProcess
{
    Q_OBJECT

public:
    explicit DetachableProcess(QObject* parent = nullptr);

    using QProcess::setProcessState;
};
