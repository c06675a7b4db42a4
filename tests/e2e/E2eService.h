#pragma once

#include "DnsmasqServer.h"
#include "NginxServer.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/// The update service for one end-to-end test: nginx serving a mirror folder (the option list
/// and the version "v1/" that a test builds into it) and dnsmasq publishing that mirror under
/// the host names that the launcher under test was built with, on its resolver address.
class E2eService
{
public:
    /// The game version that the option list names.
    static QString versionName() { return QStringLiteral("E2E Realm"); }
    static QStringList hostNames();
    static QString resolverAddress();
    /// Writes the small game that the update tests publish into `folder`: a settings file,
    /// an English and a Russian variant, files in sub-folders (one of 1.5 MB) and a last file
    /// in a folder of its own. False when a file cannot be written.
    static bool writeSampleGame(const QString& folder);
    /// The sample game's file that is listed for full checks only.
    static QString sampleFullCheckPath() { return QStringLiteral("data\\maps\\c.txt"); }

    E2eService();

    /// The mirror's folder on disk: build the version into versionFolder() before start().
    QString mirrorFolder() const { return m_mirror.path(); }
    QString versionFolder() const { return m_mirror.filePath(QStringLiteral("v1")); }
    NginxServer& nginx() { return m_nginx; }
    DnsmasqServer& dns() { return m_dns; }

    /// Publishes the mirror under this host name in place of 127.0.0.1; nginx then listens on
    /// `address` too, which the name must resolve to. Set before start().
    void setMirrorHost(const QString& hostName, const QString& address);
    /// "http://<host>:<port>" as the option list and the records name the mirror.
    QString mirrorUrl() const;

    /// Starts nginx, writes the option list for its port and starts dnsmasq; waits a bounded
    /// time for the resolver address when another run still holds it.
    bool start();
    void stop();
    /// Restarts dnsmasq so that every host name lists `mirrorUrls` (none: the names have no
    /// records at all); mirrorUrl() brings the service back to its own mirror.
    bool republish(const QStringList& mirrorUrls);
    QString errorText() const { return m_error; }
    /// The requests for packs logged so far ("GET" or "HEAD").
    QList<NginxLogEntry> packRequests(const QString& method) const;

private:
    bool startDns(const QStringList& mirrorUrls);

    QTemporaryDir m_mirror;
    NginxServer m_nginx;
    DnsmasqServer m_dns;
    QString m_mirrorHost = QStringLiteral("127.0.0.1");
    QString m_error;
};
