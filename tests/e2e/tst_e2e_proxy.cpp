// The whole update through a real proxy with user and password: tinyproxy (HTTP, Basic), squid
// (HTTP, Digest) and microsocks (SOCKS5). The password reaches the launcher in its protected stored form. The
// test runs in a network namespace of its own where it can, so no host name setting is needed.
#include "E2eGameFolder.h"
#include "E2eService.h"
#include "GameFolderCheck.h"
#include "MicrosocksRunner.h"
#include "OwnNetwork.h"
#include "ProxyPassword.h"
#include "SquidRunner.h"
#include "TinyproxyRunner.h"
#include "VersionBuilder.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

const int launcherRunMs = 120000;
const QString proxyUser = QStringLiteral("player");
const QString proxyPassword = QStringLiteral("s3cret-Pass");
// Qt never sends a request for a loopback address (or "localhost") through a proxy, so the
// mirror needs a local address that is not loopback: one added to this process's own network
// namespace, which the launcher and the servers started from here share.
const QString mirrorAddress = QStringLiteral("10.77.1.1");
bool ownNetwork = false;

// Without a namespace of its own the mirror can still go under this machine's name, where
// that resolves to a loopback address.
QString loopbackHostName(QString* address)
{
    const QString name = QHostInfo::localHostName();
    for (const QHostAddress& found : QHostInfo::fromName(name).addresses()) {
        if (found.protocol() == QAbstractSocket::IPv4Protocol && found.isLoopback()) {
            *address = found.toString();
            return name;
        }
    }
    return QString();
}

} // namespace

class TestE2eProxy : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_source;
    E2eService m_service;
    QList<PatchEntry> m_entries;

private slots:
    void initTestCase()
    {
        QString hostName = mirrorAddress;
        QString address = mirrorAddress;
        if (ownNetwork)
            QVERIFY(addLocalAddress(QHostAddress(mirrorAddress)));
        else
            hostName = loopbackHostName(&address);
        if (hostName.isEmpty())
            QSKIP("needs a network namespace of its own, or a host name that resolves to a loopback address");
        QVERIFY(QDir(m_source.path()).mkpath(QStringLiteral("system")));
        QFile config(m_source.filePath(QStringLiteral("system/system.cfg")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QByteArray(300000, 'x'));
        config.close();
        VersionBuilder version(m_source.path());
        QVERIFY2(version.build(m_service.versionFolder()), qPrintable(version.errorString()));
        m_entries = version.entries();
        m_service.setMirrorHost(hostName, address);
        QVERIFY2(m_service.start(), qPrintable(m_service.errorText()));
    }

    void updateThroughProxy_data()
    {
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<QString>("program");
        QTest::newRow("HTTP proxy, Basic (tinyproxy)") << 2 << QStringLiteral("tinyproxy");
        QTest::newRow("HTTP proxy, Digest (squid)") << 2 << QStringLiteral("squid");
        QTest::newRow("SOCKS5 proxy (microsocks)") << 3 << QStringLiteral("microsocks");
    }

    void updateThroughProxy()
    {
        QFETCH(int, proxyType);
        QFETCH(QString, program);
        std::unique_ptr<ProxyRunner> proxy;
        if (program == QLatin1String("tinyproxy"))
            proxy.reset(new TinyproxyRunner(proxyUser, proxyPassword));
        else if (program == QLatin1String("squid"))
            proxy.reset(new SquidRunner(proxyUser, proxyPassword));
        else
            proxy.reset(new MicrosocksRunner(proxyUser, proxyPassword));
        QVERIFY2(proxy->start(), qPrintable(proxy->errorString()));

        E2eGameFolder game;
        QVERIFY(game.prepare());
        game.writeSettings({ { QStringLiteral("GameVersion"), E2eService::versionName() },
            { QStringLiteral("AutoUpdate"), 1 }, { QStringLiteral("AutoRun"), 1 },
            { QStringLiteral("ProxyType"), proxyType }, { QStringLiteral("ProxyAddress"), proxy->host() },
            { QStringLiteral("ProxyPort"), proxy->port() }, { QStringLiteral("ProxyAuth"), 1 },
            { QStringLiteral("ProxyUser"), proxyUser } });
        {
            // Sealed under the launcher's own key folder, as its settings dialog would store it.
            qputenv("XDG_CONFIG_HOME", game.configFolder().toUtf8());
            QSettings settings(game.filePath(QStringLiteral("Kestrune.ini")), QSettings::IniFormat);
            storeProxyPassword(&settings, QStringLiteral("Options/ProxyPass"), proxyPassword);
            settings.sync();
            QVERIFY(!settings.value(QStringLiteral("Options/ProxyPass")).toString().contains(proxyPassword));
        }
        m_service.nginx().clearAccessLog();

        QVERIFY(game.start());
        QVERIFY2(game.waitForExit(launcherRunMs), qPrintable(game.output() + proxy->log()));
        QCOMPARE(game.exitCode(), 0);

        GameFolderCheck check(game.path(), QStringLiteral("EN"));
        QCOMPARE(check.run(m_entries), 1);
        QVERIFY(game.gameRecord().started);
        QCOMPARE(m_service.packRequests(QStringLiteral("GET")).size(), 1);
        // The proxy made the mirror's connections.
        QVERIFY2(proxy->log().contains(QLatin1Char(':') + QString::number(m_service.nginx().port())),
            qPrintable(proxy->log()));
        // squid names the user that its Digest challenge was answered for.
        if (program == QLatin1String("squid"))
            QVERIFY2(proxy->log().contains(QLatin1Char(' ') + proxyUser + QLatin1Char(' ')),
                qPrintable(proxy->log()));
    }
};

int main(int argc, char** argv)
{
    ownNetwork = enterOwnNetwork();
    QCoreApplication app(argc, argv);
    TestE2eProxy test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_proxy.moc"
