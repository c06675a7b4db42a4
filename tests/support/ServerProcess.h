#pragma once

#include <QProcess>

/// A QProcess for a test server that the kernel is asked to end (parent-death signal) with the
/// process that started it, so that a test that crashes leaves no server behind. Kernels or
/// sandboxes that ignore the request, and servers that change their credentials, need more:
/// DnsmasqServer adds a watchdog of its own.
class ServerProcess : public QProcess
{
public:
    /// Terminates the server and kills it when it has not ended within a few seconds; does
    /// nothing when it is not running.
    void stop();
    bool isRunning() const { return state() == QProcess::Running; }

protected:
    void setupChildProcess() override;
};
