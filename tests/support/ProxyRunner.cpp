#include "ProxyRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {
const int startAttempts = 5;
const int connectProbeMs = 200;
const int probePauseMs = 50;
} // namespace

ProxyRunner::ProxyRunner(const QString& program, const QString& user, const QString& password)
    : program(program)
    , proxyUser(user)
    , proxyPassword(password)
{
}

ProxyRunner::~ProxyRunner()
{
    stop();
}

bool ProxyRunner::start(int timeoutMs)
{
    if (!folder.isValid()) {
        lastError = QStringLiteral("no temporary folder: ") + folder.errorString();
        return false;
    }
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        const quint16 port = findFreePort();
        if (port != 0 && startOnce(port, timeoutMs))
            return true;
    }
    return false;
}

bool ProxyRunner::startOnce(quint16 port, int timeoutMs)
{
    const QStringList arguments = prepare(folder.path(), port);
    if (logsToStandardError())
        process.setStandardErrorFile(logFilePath(), QIODevice::Append);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        lastError = program + QStringLiteral(": ") + process.errorString();
        return false;
    }
    listenPort = port;
    if (waitUntilAccepting(timeoutMs))
        return true;
    lastError = program + QStringLiteral(" did not accept connections on port ") + QString::number(port)
        + QStringLiteral("; log: ") + log();
    stop();
    return false;
}

bool ProxyRunner::waitUntilAccepting(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (!process.isRunning())
            return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, listenPort);
        if (probe.waitForConnected(connectProbeMs)) {
            probe.disconnectFromHost();
            return true;
        }
        QThread::msleep(probePauseMs);
    }
    return false;
}

void ProxyRunner::stop()
{
    process.stop();
}

bool ProxyRunner::isRunning() const
{
    return process.isRunning();
}

QString ProxyRunner::log() const
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

quint16 ProxyRunner::findFreePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}
