// The launcher end to end: first launch, full update, game start; a second launch with
// nothing to fetch; a pack missing on the mirror, then the next launch completing the update.
#include "E2eGameFolder.h"
#include "E2eService.h"
#include "GameFolderCheck.h"
#include "TestFiles.h"
#include "VersionBuilder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

namespace {

const int launcherRunMs = 120000;

QVariantMap automaticSettings()
{
    return { { QStringLiteral("GameVersion"), E2eService::versionName() },
        { QStringLiteral("AutoUpdate"), 1 }, { QStringLiteral("AutoRun"), 1 },
        { QStringLiteral("Language"), QStringLiteral("EN") } };
}

} // namespace

class TestE2eUpdate : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_source;
    E2eService m_service;
    QList<PatchEntry> m_entries;
    E2eGameFolder m_game;

    void expectUpdatedGame(E2eGameFolder& game)
    {
        GameFolderCheck check(game.path(), QStringLiteral("EN"));
        const int matched = check.run(m_entries);
        QVERIFY2(check.problems().isEmpty(), qPrintable(check.problems().join(QLatin1Char('\n'))));
        QCOMPARE(matched, 6);
        const StandInGameClient::Record record = game.gameRecord();
        QVERIFY2(record.started, qPrintable(game.output()));
        QCOMPARE(record.arguments, QStringList { QStringLiteral("updated=1") });
        QCOMPARE(record.workingFolder, QDir(game.filePath(QStringLiteral("system"))).canonicalPath());
    }

    void runToGameStart(E2eGameFolder& game)
    {
        QVERIFY(game.start());
        QVERIFY2(game.waitForExit(launcherRunMs), qPrintable(game.output()));
        QCOMPARE(game.exitStatus(), QProcess::NormalExit);
        QCOMPARE(game.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(E2eService::writeSampleGame(m_source.path()));
        VersionBuilder version(m_source.path());
        version.setFullCheck(E2eService::sampleFullCheckPath());
        version.addDelete(QStringLiteral("system\\retired.dat"));
        QVERIFY2(version.build(m_service.versionFolder()), qPrintable(version.errorString()));
        m_entries = version.entries();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorText()));
        QVERIFY(m_game.prepare());
    }

    void firstLaunchUpdatesEverythingAndStartsTheGame()
    {
        QVERIFY(writeFile(m_game.filePath(QStringLiteral("system/retired.dat")), "old content"));
        const QString retiredBackup = QStringLiteral("__TMP__/retired.dat.")
            + VersionBuilder::checksumText(
                VersionBuilder::fileChecksum(m_game.filePath(QStringLiteral("system/retired.dat"))));
        // A first launch verifies everything: the full-check entry is fetched too.
        QVariantMap settings = automaticSettings();
        settings.insert(QStringLiteral("ForceFullCheck"), true);
        m_game.writeSettings(settings);

        runToGameStart(m_game);

        expectUpdatedGame(m_game);
        QVERIFY(QFile::exists(m_game.filePath(retiredBackup)));
        QVERIFY(!QFile::exists(m_game.filePath(QStringLiteral("system/strings.dat.ru"))));
        QVERIFY(QDir(m_game.path()).entryList({ QStringLiteral("*.pack") }).isEmpty());
        QVERIFY2(
            !m_game.setting(QStringLiteral("ForceFullCheck")).isValid(), "removed after the finished update");
        QCOMPARE(m_service.packRequests(QStringLiteral("GET")).size(), 6);
        QVERIFY(m_service.dns().queriedNames().size() >= 1);
        QVERIFY(E2eService::hostNames().contains(m_service.dns().queriedNames().constFirst()));
    }

    void secondLaunchDownloadsNothing()
    {
        QFile::remove(m_game.filePath(QStringLiteral("system/vorta.record")));
        m_service.nginx().clearAccessLog();

        runToGameStart(m_game);

        expectUpdatedGame(m_game);
        QCOMPARE(m_service.packRequests(QStringLiteral("GET")).size(), 0);
        QCOMPARE(m_service.packRequests(QStringLiteral("HEAD")).size(), 0);
    }

    void missingPackStopsTheUpdateAndTheNextLaunchCompletes()
    {
        E2eGameFolder game;
        QVERIFY(game.prepare());
        game.writeSettings(automaticSettings());
        // The last file of the list: everything before it is fetched before the failure.
        const QString lastPack = m_service.versionFolder() + QLatin1Char('/')
            + VersionBuilder::packName(QStringLiteral("zz\\last.bin"),
                VersionBuilder::checksumText(
                    VersionBuilder::fileChecksum(m_source.filePath(QStringLiteral("zz/last.bin")))))
                  .replace(QLatin1Char('\\'), QLatin1Char('/'));
        QVERIFY(QFile::rename(lastPack, lastPack + QStringLiteral(".away")));
        m_service.nginx().clearAccessLog();

        QVERIFY(game.start());
        auto failedRequest = [this] {
            for (const NginxLogEntry& entry : m_service.nginx().accessLog()) {
                if (entry.uri.startsWith(QLatin1String("/v1/zz/last.bin.")) && entry.status != 200)
                    return entry.status;
            }
            return 0;
        };
        QTRY_COMPARE_WITH_TIMEOUT(failedRequest(), 404, launcherRunMs);
        // The launcher shows the error and waits; it neither starts the game nor exits.
        QVERIFY(!game.waitForExit(3000));
        QVERIFY(!game.gameRecord().started);
        game.kill();
        GameFolderCheck partly(game.path(), QStringLiteral("EN"));
        QCOMPARE(partly.run(m_entries), 4); // all but the full-check entry and the missing pack

        QVERIFY(QFile::rename(lastPack + QStringLiteral(".away"), lastPack));
        runToGameStart(game);
        GameFolderCheck complete(game.path(), QStringLiteral("EN"));
        QCOMPARE(complete.run(m_entries), 5); // quick check: the full-check entry stays unfetched
        QVERIFY(game.gameRecord().started);
    }
};

QTEST_GUILESS_MAIN(TestE2eUpdate)
#include "tst_e2e_update.moc"
