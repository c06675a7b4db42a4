#include "DnsmasqServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

namespace {

const char dnsmasqProgram[] = "/usr/sbin/dnsmasq";
// dnsmasq runs under a small shell that ends it as soon as its standard input closes, which
// happens when this process ends in any way, a crash included: a test that dies leaves no
// responder holding its address.
const char watchdogScript[] = "exec 3<&0\n"
                              "\"$0\" \"$@\" </dev/null & server=$!\n"
                              "{ read -r _ <&3; kill \"$server\" 2>/dev/null; } &\n"
                              "wait \"$server\"; status=$?\n"
                              "kill $! 2>/dev/null\n"
                              "exit \"$status\"\n";
const int stopTimeoutMs = 5000;
const int startAttempts = 20;

QString randomLoopbackAddress()
{
    QRandomGenerator* random = QRandomGenerator::global();
    // 127.0.0.x stays free for the usual local services.
    return QStringLiteral("127.%1.%2.%3")
        .arg(random->bounded(1, 255))
        .arg(random->bounded(0, 256))
        .arg(random->bounded(1, 255));
}

// In its configuration file dnsmasq reads each string of a txt-record as a quoted text in
// which \" and \\ stand for themselves and \n for a line feed (on the command line it would
// split at every comma instead).
QByteArray quotedTxtString(const QByteArray& bytes)
{
    QByteArray quoted = "\"";
    for (const char c : bytes) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '\n')
            quoted += "\\n";
        else
            quoted += c;
    }
    return quoted + '"';
}

// A standard DNS query for the TXT records of `name`.
QByteArray txtQuery(const QString& name)
{
    QByteArray query = QByteArray::fromHex("4b4501000001000000000000");
    for (const QString& label : name.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const QByteArray bytes = label.toUtf8();
        query += char(bytes.size()) + bytes;
    }
    query += QByteArray::fromHex("0000100001");
    return query;
}

// dnsmasq binds with SO_REUSEADDR, which on Linux lets a second responder share a UDP address
// with the first and take its queries. A plain bind fails on any address in use, so it tells a
// free address from a taken one.
bool isFreeDnsAddress(const QString& address)
{
    QUdpSocket probe;
    return probe.bind(QHostAddress(address), 53, QUdpSocket::DontShareAddress);
}

} // namespace

DnsmasqServer::DnsmasqServer()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

DnsmasqServer::~DnsmasqServer()
{
    stop();
}

void DnsmasqServer::addTxtRecord(const QString& name, const QList<QByteArray>& strings)
{
    m_records.append(qMakePair(name, strings));
}

void DnsmasqServer::addMirrorRecord(const QString& name, const QStringList& mirrorUrls)
{
    addTxtRecord(name, { mirrorRecordText(mirrorUrls) });
}

QByteArray DnsmasqServer::mirrorRecordText(const QStringList& mirrorUrls)
{
    return "um=" + mirrorUrls.join(QLatin1Char(';')).toUtf8().toBase64();
}

bool DnsmasqServer::start(const QString& address, int timeoutMs)
{
    const int attempts = address.isEmpty() ? startAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (startOnce(address.isEmpty() ? randomLoopbackAddress() : address, timeoutMs))
            return true;
        stop();
    }
    return false;
}

bool DnsmasqServer::startOnce(const QString& address, int timeoutMs)
{
    m_error.clear();
    m_address = address;
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QFile::remove(logPath());
    if (!isFreeDnsAddress(address)) {
        m_error = QStringLiteral("address in use: ") + address;
        return false;
    }
    if (!writeRecords()) {
        m_error = QStringLiteral("cannot write the records");
        return false;
    }
    const QStringList arguments = {
        QStringLiteral("--keep-in-foreground"),
        QStringLiteral("--conf-file=") + recordsPath(),
        QStringLiteral("--no-resolv"),
        QStringLiteral("--no-hosts"),
        QStringLiteral("--no-poll"),
        QStringLiteral("--pid-file="),
        QStringLiteral("--bind-interfaces"),
        QStringLiteral("--listen-address=") + address,
        QStringLiteral("--port=53"),
        QStringLiteral("--cache-size=0"),
        QStringLiteral("--log-queries"),
        QStringLiteral("--log-facility=") + logPath(),
    };
    m_process.start(QStringLiteral("/bin/sh"),
        QStringList {
            QStringLiteral("-c"), QString::fromLatin1(watchdogScript), QString::fromLatin1(dnsmasqProgram) }
            + arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = m_process.errorString();
        return false;
    }
    if (!waitUntilAnswering(timeoutMs)) {
        m_error = QString::fromUtf8(m_process.readAll());
        return false;
    }
    return true;
}

bool DnsmasqServer::writeRecords()
{
    QFile file(recordsPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const auto& record : qAsConst(m_records)) {
        QByteArray line = "txt-record=" + record.first.toUtf8();
        for (const QByteArray& string : record.second)
            line += ',' + quotedTxtString(string);
        if (file.write(line + '\n') < 0)
            return false;
    }
    return true;
}

bool DnsmasqServer::waitUntilAnswering(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QByteArray query = txtQuery(QStringLiteral("ready.kestrune.test"));
    QUdpSocket socket;
    while (!deadline.hasExpired()) {
        if (!m_process.isRunning())
            return false;
        socket.writeDatagram(query, QHostAddress(m_address), 53);
        if (socket.waitForReadyRead(100)) {
            const QByteArray answer = socket.receiveDatagram().data();
            // Our own query id: this dnsmasq answered, not a stray responder.
            if (answer.startsWith("KE"))
                return true;
        }
    }
    return false;
}

void DnsmasqServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closing its input ends dnsmasq through the watchdog.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(stopTimeoutMs))
        m_process.stop();
}

bool DnsmasqServer::isRunning() const
{
    return m_process.isRunning();
}

QStringList DnsmasqServer::queriedNames() const
{
    QStringList names;
    QFile log(logPath());
    if (!log.open(QIODevice::ReadOnly))
        return names;
    const QString readyName = QStringLiteral("ready.kestrune.test");
    for (const QByteArray& line : log.readAll().split('\n')) {
        // "... dnsmasq[pid]: query[TXT] name from address"
        const int tag = line.indexOf(": query[");
        if (tag < 0)
            continue;
        const QList<QByteArray> words = line.mid(tag + 2).split(' ');
        if (words.size() >= 2 && QString::fromUtf8(words.at(1)) != readyName)
            names.append(QString::fromUtf8(words.at(1)));
    }
    return names;
}
