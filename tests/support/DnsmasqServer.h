#pragma once

#include "ServerProcess.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/// Runs the Debian dnsmasq (/usr/sbin/dnsmasq) as an authoritative-only TXT responder on port
/// 53 of a loopback address of its own (127.x.y.z), since the launcher's DNS lookups always
/// ask port 53. It answers only the records given to it: no upstream, no hosts file.
class DnsmasqServer
{
public:
    DnsmasqServer();
    ~DnsmasqServer();
    DnsmasqServer(const DnsmasqServer&) = delete;
    DnsmasqServer& operator=(const DnsmasqServer&) = delete;

    /// Publishes one TXT record of `name` holding `strings` (each at most 255 bytes; a
    /// NUL byte cannot be published). A name
    /// may get several records. Takes effect at the next start().
    void addTxtRecord(const QString& name, const QList<QByteArray>& strings);
    /// Publishes the mirror record of `name`: "um=" and the Base64 of the ';'-joined URLs.
    void addMirrorRecord(const QString& name, const QStringList& mirrorUrls);
    /// Forgets every record given so far. Takes effect at the next start().
    void clearRecords() { m_records.clear(); }
    /// The record text of a mirror list, as addMirrorRecord() publishes it.
    static QByteArray mirrorRecordText(const QStringList& mirrorUrls);

    /// Starts on a random loopback address, or on `address` when given; with a random address
    /// another is tried when the chosen one is taken. Returns once dnsmasq answers a query
    /// (at most `timeoutMs` per attempt).
    bool start(const QString& address = QString(), int timeoutMs = 10000);
    void stop();

    bool isRunning() const;
    /// The loopback address dnsmasq listens on (port 53).
    QString address() const { return m_address; }
    QString errorText() const { return m_error; }
    /// The names asked for so far, oldest first (from dnsmasq's query log).
    QStringList queriedNames() const;

private:
    bool startOnce(const QString& address, int timeoutMs);
    bool writeRecords();
    bool waitUntilAnswering(int timeoutMs);
    QString logPath() const { return m_folder.filePath(QStringLiteral("dnsmasq.log")); }
    QString recordsPath() const { return m_folder.filePath(QStringLiteral("records.conf")); }

    QTemporaryDir m_folder;
    ServerProcess m_process;
    QList<QPair<QString, QList<QByteArray>>> m_records;
    QString m_address;
    QString m_error;
};
