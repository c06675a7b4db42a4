#pragma once

#include "ServerProcess.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/// A real proxy program started on the loopback interface for one test: on a free port, with
/// its configuration and log in a temporary folder of its own. Stopped at the latest by the
/// destructor.
class ProxyRunner
{
public:
    virtual ~ProxyRunner();

    /// Starts the program and waits until it accepts connections, at most `timeoutMs`
    /// milliseconds for each attempt; a port taken meanwhile by somebody else costs another
    /// attempt on another free port. False (with `errorString`) when no attempt succeeded.
    bool start(int timeoutMs = 10000);
    /// Stops the program: terminates it and, when it does not end within a few seconds, kills it.
    void stop();
    bool isRunning() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return listenPort; }
    /// Everything the program has logged so far.
    QString log() const;
    QString errorString() const { return lastError; }

protected:
    ProxyRunner(const QString& program, const QString& user, const QString& password);

    /// The program's arguments for one start on `port`; may write files into `folder`.
    virtual QStringList prepare(const QString& folder, quint16 port) = 0;
    /// The file the program writes its log into.
    virtual QString logFilePath() const = 0;
    /// Whether the program's standard error is its log (written to the log file by the runner).
    virtual bool logsToStandardError() const = 0;

    QString folderPath() const { return folder.path(); }
    QString user() const { return proxyUser; }
    QString password() const { return proxyPassword; }

private:
    bool startOnce(quint16 port, int timeoutMs);
    bool waitUntilAccepting(int timeoutMs);
    static quint16 findFreePort();

    const QString program;
    const QString proxyUser;
    const QString proxyPassword;
    QTemporaryDir folder;
    ServerProcess process;
    quint16 listenPort = 0;
    QString lastError;
};
