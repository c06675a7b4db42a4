#include "E2eService.h"

#include "TestFiles.h"
#include "VersionBuilder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {

const int resolverWaitMs = 30000;

} // namespace

QStringList E2eService::hostNames()
{
    return QString::fromLatin1(KESTRUNE_E2E_HOSTS).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

bool E2eService::writeSampleGame(const QString& folder)
{
    const QDir game(folder);
    return writeFile(game.filePath(QStringLiteral("system/system.cfg")), "[Game]\r\nWindowed=1\r\n")
        && writeFile(game.filePath(QStringLiteral("system/strings.dat.en")), "Welcome, adventurer")
        && writeFile(game.filePath(QStringLiteral("system/strings.dat.ru")), "Dobro pozhalovat")
        && writeFile(game.filePath(QStringLiteral("data/a.bin")), noise(1, 300000))
        && writeFile(game.filePath(QStringLiteral("data/maps/b.bin")), noise(2, 1500000))
        && writeFile(game.filePath(QStringLiteral("data/maps/c.txt")), QByteArray(200000, 'c'))
        && writeFile(game.filePath(QStringLiteral("zz/last.bin")), noise(3, 100000));
}

QString E2eService::resolverAddress()
{
    return QString::fromLatin1(KESTRUNE_E2E_RESOLVER);
}

E2eService::E2eService()
{
    QDir(m_mirror.path()).mkpath(QStringLiteral("v1"));
    QFile page(m_mirror.filePath(QStringLiteral("intro.html")));
    if (page.open(QIODevice::WriteOnly))
        page.write(
            "<html><head><title>E2E realm</title></head><body><p>News of the realm.</p></body></html>\n");
}

void E2eService::setMirrorHost(const QString& hostName, const QString& address)
{
    m_mirrorHost = hostName;
    if (address != QLatin1String("127.0.0.1"))
        m_nginx.addListenAddress(address);
}

QString E2eService::mirrorUrl() const
{
    return QStringLiteral("http://") + m_mirrorHost + QLatin1Char(':') + QString::number(m_nginx.port());
}

bool E2eService::start()
{
    if (!m_nginx.start(m_mirror.path())) {
        m_error = QStringLiteral("nginx: ") + m_nginx.errorText();
        return false;
    }
    const QString mirror = mirrorUrl();
    QFile options(m_mirror.filePath(QStringLiteral("option.xml")));
    if (!options.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || options.write(VersionBuilder::optionList({ { versionName(), mirror + QStringLiteral("/v1/"),
               mirror + QStringLiteral("/intro.html") } }))
            < 0) {
        m_error = QStringLiteral("cannot write option.xml");
        return false;
    }
    options.close();
    return startDns({ mirror });
}

bool E2eService::republish(const QStringList& mirrorUrls)
{
    m_dns.stop();
    return startDns(mirrorUrls);
}

bool E2eService::startDns(const QStringList& mirrorUrls)
{
    m_dns.clearRecords();
    if (!mirrorUrls.isEmpty()) {
        for (const QString& host : hostNames())
            m_dns.addMirrorRecord(host, mirrorUrls);
    }
    // The address belongs to this build folder's e2e tests, which take turns; a run that has
    // just ended may still be letting it go.
    const QDeadlineTimer deadline(resolverWaitMs);
    while (!m_dns.start(resolverAddress(), 5000)) {
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("dnsmasq: ") + m_dns.errorText();
            return false;
        }
        QThread::msleep(500);
    }
    return true;
}

void E2eService::stop()
{
    m_dns.stop();
    m_nginx.stop();
}

QList<NginxLogEntry> E2eService::packRequests(const QString& method) const
{
    QList<NginxLogEntry> requests;
    for (const NginxLogEntry& entry : m_nginx.accessLog()) {
        if (entry.method == method && entry.uri.endsWith(QLatin1String(".pack")))
            requests.append(entry);
    }
    return requests;
}
