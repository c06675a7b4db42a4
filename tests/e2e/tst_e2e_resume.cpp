// A launcher killed in the middle of a download leaves its partial pack; the next launch
// probes it with HEAD and fetches only the rest, with a Range request that nginx logs.
#include "E2eGameFolder.h"
#include "E2eService.h"
#include "GameFolderCheck.h"
#include "VersionBuilder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

namespace {

const int launcherRunMs = 120000;
const int packBytes = 16 << 20;

} // namespace

class TestE2eResume : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_source;
    E2eService m_service;
    QList<PatchEntry> m_entries;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(m_source.path()).mkpath(QStringLiteral("data")));
        QByteArray noise(packBytes, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), packBytes / 4);
        QFile big(m_source.filePath(QStringLiteral("data/big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QCOMPARE(big.write(noise), qint64(packBytes));
        big.close();
        VersionBuilder version(m_source.path());
        version.setCompressionLevel(0);
        QVERIFY2(version.build(m_service.versionFolder()), qPrintable(version.errorString()));
        m_entries = version.entries();
        // Slow enough that the launcher can be caught in the middle of the pack.
        m_service.nginx().setRateLimit(4 << 20);
        QVERIFY2(m_service.start(), qPrintable(m_service.errorText()));
    }

    void killedDownloadResumesWithARangeRequest()
    {
        E2eGameFolder game;
        QVERIFY(game.prepare());
        game.writeSettings({ { QStringLiteral("GameVersion"), E2eService::versionName() },
            { QStringLiteral("AutoUpdate"), 1 }, { QStringLiteral("AutoRun"), 1 } });
        const QString pack = game.filePath(
            QStringLiteral("data/big.bin.") + m_entries.constFirst().crc + QStringLiteral(".pack"));
        const qint64 packSize
            = QFileInfo(m_service.versionFolder() + QStringLiteral("/data/") + QFileInfo(pack).fileName())
                  .size();
        QVERIFY(packSize > packBytes);

        QVERIFY(game.start());
        QTRY_VERIFY2_WITH_TIMEOUT(
            QFileInfo(pack).size() >= (2 << 20), qPrintable(game.output()), launcherRunMs);
        game.kill();
        const qint64 partialSize = QFileInfo(pack).size();
        QVERIFY2(partialSize > 0 && partialSize < packSize, qPrintable(QString::number(partialSize)));
        QVERIFY(!game.gameRecord().started);

        // nginx logs the cut request only once it notices the closed connection: let that
        // entry arrive before the log is cleared, or it would count as the next launch's.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.packRequests(QStringLiteral("GET")).size(), 1, 10000);
        m_service.nginx().clearAccessLog();
        QVERIFY(game.start());
        QVERIFY2(game.waitForExit(launcherRunMs), qPrintable(game.output()));
        QCOMPARE(game.exitCode(), 0);

        const QList<NginxLogEntry> heads = m_service.packRequests(QStringLiteral("HEAD"));
        QCOMPARE(heads.size(), 1);
        const QList<NginxLogEntry> gets = m_service.packRequests(QStringLiteral("GET"));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.at(0).range, QStringLiteral("bytes=%1-").arg(partialSize));
        QCOMPARE(gets.at(0).status, 206);
        QCOMPARE(gets.at(0).bytesSent, packSize - partialSize);

        GameFolderCheck check(game.path(), QStringLiteral("EN"));
        QCOMPARE(check.run(m_entries), 1);
        QVERIFY(!QFile::exists(pack));
        QVERIFY(game.gameRecord().started);
    }
};

QTEST_GUILESS_MAIN(TestE2eResume)
#include "tst_e2e_resume.moc"
