// The whole update from a mirror over HTTPS that sends every request on to another host (as to
// a CDN), through redirects. The launcher trusts the test's own authority: the test runs in a
// mount namespace of its own, where the system's folder of authorities holds only that one.
#include "E2eGameFolder.h"
#include "E2eService.h"
#include "GameFolderCheck.h"
#include "OwnTrustStore.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "VersionBuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

namespace {

const int launcherRunMs = 120000;
bool ownMounts = false;

} // namespace

class TestE2eHttps : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_source;
    QTemporaryDir m_authorities;
    QTemporaryDir m_cdnRoot;
    TestCertificates m_certificates;
    E2eService m_service;
    TestHttpServer m_mirror;
    TestHttpServer m_cdn;
    QList<PatchEntry> m_entries;

private slots:
    void initTestCase()
    {
        if (!ownMounts)
            QSKIP("needs a mount namespace of its own, to trust the test's authority");
        QVERIFY2(
            m_certificates.make({ QStringLiteral("127.0.0.1") }), qPrintable(m_certificates.errorString()));
        QString error;
        QVERIFY2(trustOnly(m_certificates.authority(), m_authorities.path(), &error), qPrintable(error));

        QVERIFY(E2eService::writeSampleGame(m_source.path()));
        VersionBuilder version(m_source.path());
        QVERIFY2(version.build(m_service.versionFolder()), qPrintable(version.errorString()));
        m_entries = version.entries();
        // nginx serves the page over plain HTTP; the two TLS servers the rest.
        QVERIFY2(m_service.start(), qPrintable(m_service.errorText()));
        for (TestHttpServer* server : { &m_mirror, &m_cdn }) {
            server->setTls(m_certificates.server(), m_certificates.serverKey());
            QVERIFY(server->start());
        }
        QVERIFY(QFile::link(m_service.versionFolder(), m_cdnRoot.filePath(QStringLiteral("v1"))));
        QFile options(m_cdnRoot.filePath(QStringLiteral("option.xml")));
        QVERIFY(options.open(QIODevice::WriteOnly));
        options.write(VersionBuilder::optionList({ { E2eService::versionName(),
            m_mirror.url(QStringLiteral("/v1/")), m_service.mirrorUrl() + QStringLiteral("/intro.html") } }));
        options.close();
        m_cdn.setDocumentRoot(m_cdnRoot.path());
        // The mirror sends each of its files on to the same path on the other host.
        QDirIterator files(
            m_cdnRoot.path(), QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (files.hasNext()) {
            const QString path = files.next().mid(m_cdnRoot.path().size());
            m_mirror.setRoute(QUrl(path).toEncoded(),
                TestHttpResponse::redirect(
                    m_cdn.url(QString::fromLatin1(QUrl(path).toEncoded())).toLatin1(), 302));
        }
        QVERIFY2(m_service.republish({ m_mirror.baseUrl() }), qPrintable(m_service.errorText()));
    }

    void updateThroughRedirects()
    {
        E2eGameFolder game;
        QVERIFY(game.prepare());
        game.writeSettings({ { QStringLiteral("GameVersion"), E2eService::versionName() },
            { QStringLiteral("AutoUpdate"), 1 }, { QStringLiteral("AutoRun"), 1 },
            { QStringLiteral("Language"), QStringLiteral("EN") } });

        QVERIFY(game.start());
        QVERIFY2(game.waitForExit(launcherRunMs), qPrintable(game.output()));
        QCOMPARE(game.exitCode(), 0);
        GameFolderCheck check(game.path(), QStringLiteral("EN"));
        QCOMPARE(check.run(m_entries), 6);
        QVERIFY(game.gameRecord().started);
        // Every file came through a redirect, and each host served the run on one connection for
        // each of the launcher's two network managers (the window's lists, the worker's packs).
        QVERIFY(m_mirror.requests().size() >= 6);
        QCOMPARE(m_cdn.requests().size(), m_mirror.requests().size());
        QVERIFY2(m_mirror.connectionCount() <= 2, qPrintable(QString::number(m_mirror.connectionCount())));
        QVERIFY2(m_cdn.connectionCount() <= 2, qPrintable(QString::number(m_cdn.connectionCount())));
    }
};

int main(int argc, char** argv)
{
    ownMounts = enterOwnMounts();
    QCoreApplication app(argc, argv);
    TestE2eHttps test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_https.moc"
