#pragma once

#include "ServerProcess.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/// One request as nginx's access log records it.
struct NginxLogEntry
{
    QString method;
    QString uri;
    QString range; ///< the request's "Range" header, empty when it had none
    int status = 0;
    qint64 bytesSent = 0; ///< body bytes sent
};

/// Runs the Debian nginx (/usr/sbin/nginx) on a free loopback port as a static mirror of one
/// folder, with nginx's own Range and HEAD handling. The configuration, logs and temporary
/// folders live in a folder of its own; the access log records each request's Range header.
class NginxServer
{
public:
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    /// Limits each response to this many bytes per second (0: no limit). Set before start().
    void setRateLimit(qint64 bytesPerSecond) { m_rateLimit = bytesPerSecond; }
    /// With ranges off nginx neither announces nor honours byte ranges. Set before start().
    void setRangesEnabled(bool enabled) { m_rangesEnabled = enabled; }

    /// With gzip_static always, a request for X is answered with the file X.gz where there is
    /// one, sent with "Content-Encoding: gzip" whatever the request accepts, as a misconfigured
    /// mirror would. Set before start().
    void setGzipStaticAlways(bool enabled) { m_gzipStaticAlways = enabled; }

    /// Listens on this loopback address as well as on 127.0.0.1 (same port). Set before start().
    void addListenAddress(const QString& address) { m_extraAddresses.append(address); }

    /// Serves `rootFolder` at "/"; returns when nginx accepts connections (at most `timeoutMs`).
    bool start(const QString& rootFolder, int timeoutMs = 10000);
    /// Stops nginx and waits for it (bounded); safe to call when not running.
    void stop();

    bool isRunning() const;
    quint16 port() const { return m_port; }
    /// "http://127.0.0.1:<port>", without a final '/'.
    QString baseUrl() const;
    /// What went wrong in the last start(): nginx's own error log or the reason.
    QString errorText() const { return m_error; }
    /// The requests logged so far, oldest first.
    QList<NginxLogEntry> accessLog() const;
    /// Empties the access log, so that later calls see only later requests.
    void clearAccessLog();

private:
    bool startOnce(const QString& rootFolder, int timeoutMs);
    bool writeConfig(const QString& rootFolder);
    bool waitUntilAccepting(int timeoutMs);
    QString path(const QString& name) const { return m_folder.filePath(name); }

    QTemporaryDir m_folder;
    ServerProcess m_process;
    quint16 m_port = 0;
    qint64 m_rateLimit = 0;
    bool m_rangesEnabled = true;
    bool m_gzipStaticAlways = false;
    QStringList m_extraAddresses;
    QString m_error;
};
