#pragma once

#include <QProcess>

/// A QProcess for a test server that ends with the process that started it: a test that
/// crashes or is killed by its time-out leaves no server behind on its loopback address.
class ServerProcess : public QProcess
{
protected:
    void setupChildProcess() override;
};
