#include "NginxServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

namespace {

const char nginxProgram[] = "/usr/sbin/nginx";
const int startAttempts = 5;

// Asks the system for a free port. Another process may take it before nginx binds it, so
// start() retries with a new one when nginx fails.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString readText(const QString& filePath)
{
    QFile file(filePath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// nginx writes "-" for an empty header value and for an empty body.
QString unquoted(const QString& field)
{
    const QString value = field.mid(1, field.size() - 2);
    return value == QLatin1String("-") ? QString() : value;
}

} // namespace

NginxServer::NginxServer()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::start(const QString& rootFolder, int timeoutMs)
{
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        if (startOnce(rootFolder, timeoutMs))
            return true;
        stop();
    }
    return false;
}

bool NginxServer::startOnce(const QString& rootFolder, int timeoutMs)
{
    m_error.clear();
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    m_port = freeLoopbackPort();
    if (m_port == 0 || !writeConfig(rootFolder)) {
        m_error = QStringLiteral("cannot prepare the configuration");
        return false;
    }
    m_process.start(QString::fromLatin1(nginxProgram),
        { QStringLiteral("-p"), m_folder.path(), QStringLiteral("-c"), path(QStringLiteral("nginx.conf")),
            QStringLiteral("-e"), path(QStringLiteral("error.log")) });
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = m_process.errorString();
        return false;
    }
    if (!waitUntilAccepting(timeoutMs)) {
        m_error = QString::fromUtf8(m_process.readAll()) + readText(path(QStringLiteral("error.log")));
        return false;
    }
    return true;
}

bool NginxServer::writeConfig(const QString& rootFolder)
{
    for (const char* folder : { "body", "proxy", "fastcgi", "uwsgi", "scgi" })
        QDir(m_folder.path()).mkpath(QString::fromLatin1(folder));
    QFile::remove(path(QStringLiteral("access.log")));
    QFile::remove(path(QStringLiteral("nginx.pid")));

    QFile config(path(QStringLiteral("nginx.conf")));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&config);
    // One process, in the foreground, so that QProcess owns nginx itself and stop() ends it.
    out << "daemon off;\n"
           "master_process off;\n"
           "worker_processes 1;\n"
           "pid "
        << path(QStringLiteral("nginx.pid"))
        << ";\n"
           "error_log "
        << path(QStringLiteral("error.log"))
        << " warn;\n"
           "events { worker_connections 256; }\n"
           "http {\n"
           "  default_type application/octet-stream;\n"
           "  log_format ranges '$request_method $uri \"$http_range\" $status $body_bytes_sent';\n"
           "  access_log "
        << path(QStringLiteral("access.log"))
        << " ranges;\n"
           "  client_body_temp_path "
        << path(QStringLiteral("body"))
        << ";\n"
           "  proxy_temp_path "
        << path(QStringLiteral("proxy"))
        << ";\n"
           "  fastcgi_temp_path "
        << path(QStringLiteral("fastcgi"))
        << ";\n"
           "  uwsgi_temp_path "
        << path(QStringLiteral("uwsgi"))
        << ";\n"
           "  scgi_temp_path "
        << path(QStringLiteral("scgi"))
        << ";\n"
           "  sendfile on;\n"
           "  keepalive_timeout 30;\n"
           "  server {\n"
           "    listen 127.0.0.1:"
        << m_port << ";\n";
    for (const QString& address : qAsConst(m_extraAddresses))
        out << "    listen " << address << ':' << m_port << ";\n";
    out << "    server_name localhost;\n"
           "    root "
        << QDir(rootFolder).absolutePath() << ";\n";
    if (m_rateLimit > 0)
        out << "    limit_rate " << m_rateLimit << ";\n";
    if (!m_rangesEnabled)
        out << "    max_ranges 0;\n";
    if (m_gzipStaticAlways)
        out << "    gzip_static always;\n";
    out << "  }\n"
           "}\n";
    return out.status() == QTextStream::Ok;
}

bool NginxServer::waitUntilAccepting(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!m_process.isRunning())
            return false;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        // nginx may not own the port yet while another process still does: ask nginx itself.
        if (socket.waitForConnected(200) && QFile::exists(path(QStringLiteral("nginx.pid"))))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void NginxServer::stop()
{
    m_process.stop();
}

bool NginxServer::isRunning() const
{
    return m_process.isRunning();
}

QString NginxServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_port);
}

QList<NginxLogEntry> NginxServer::accessLog() const
{
    QList<NginxLogEntry> entries;
    const QStringList lines
        = readText(path(QStringLiteral("access.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // method uri "range" status bytes; the uri holds no blank, the range no quote.
        const int openQuote = line.indexOf(QLatin1Char('"'));
        const int closeQuote = line.indexOf(QLatin1Char('"'), openQuote + 1);
        if (openQuote < 0 || closeQuote < 0)
            continue;
        const QStringList head = line.left(openQuote).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QStringList tail = line.mid(closeQuote + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (head.size() != 2 || tail.size() != 2)
            continue;
        NginxLogEntry entry;
        entry.method = head.at(0);
        entry.uri = head.at(1);
        entry.range = unquoted(line.mid(openQuote, closeQuote - openQuote + 1));
        entry.status = tail.at(0).toInt();
        entry.bytesSent = tail.at(1).toLongLong();
        entries.append(entry);
    }
    return entries;
}

void NginxServer::clearAccessLog()
{
    QFile log(path(QStringLiteral("access.log")));
    if (log.exists())
        log.resize(0);
}
