// A service that fails the launcher in one way or another: mirrors that are down, DNS that
// names no mirror, a mirror serving garbage or a hostile list, one that stalls, trickles or
// serves a hostile option list, a damaged pack, a pack sent gzip-encoded, a pack that inflates
// beyond the disk, a game folder whose disk fills up, a patch list with LF-only line ends, a
// second launcher in the folder, a launcher killed outright. The launcher
// stops with its error shown and neither exits nor starts the game; what it had already
// updated stays, a player's file that the failure met is kept byte for byte, and the next
// launch against the mended service completes the update.
#include "E2eGameFolder.h"
#include "E2eService.h"
#include "GameFolderCheck.h"
#include "PackBuilder.h"
#include "ProcessStatus.h"
#include "SmallDisk.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "VersionBuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTcpServer>
#include <QtTest>

#include <signal.h>
#include <zlib.h>

namespace {

const int launcherRunMs = 120000;
const int failureSeenMs = 60000;
/// How long a stopped launcher must stay open, without starting the game, to count as stopped.
const int stayOpenMs = 3000;
/// A refused launcher shows its message for ten seconds, then ends by itself.
const int refusedLauncherMs = 60000;
const QString lockFile = QStringLiteral("Kestrune.lock");

enum class Fault {
    MirrorsDown,
    NoMirrorRecords,
    GarbageOptionList,
    GarbagePatchList,
    GarbagePack,
    HostileList,
    LfOnlyPatchList
};
enum class HostileMirror { Silent, Trickling, EndlessHeader, DeepOptionList };

/// Writes the gzip form of `size` zero bytes to `path`, block by block; false on failure.
bool writeGzippedZeros(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    z_stream stream = {};
    constexpr int GzipWindowBits = 15 + 16;
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, GzipWindowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out(1 << 16, Qt::Uninitialized);
    bool ok = true;
    for (qint64 done = 0; ok && done <= size; done += zeros.size()) {
        const bool last = done + zeros.size() > size;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = static_cast<uInt>(last ? size - done : zeros.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            ok = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH) != Z_STREAM_ERROR
                && file.write(out.constData(), out.size() - stream.avail_out) >= 0;
        } while (ok && stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return ok;
}

/// Every file and folder below `folder` except those below `skipped`, relative to `folder`.
QStringList entriesBelow(const QString& folder, const QString& skipped)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path != skipped && !path.startsWith(skipped + QLatin1Char('/')))
            found << QDir(folder).relativeFilePath(path);
    }
    found.sort();
    return found;
}

/// Every file and folder below `folder` with its size, modification time and content.
QMap<QString, QByteArray> folderState(const QString& folder)
{
    QMap<QString, QByteArray> state;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        QByteArray& record = state[QDir(folder).relativeFilePath(entry.filePath())];
        record = QByteArray::number(entry.size()) + ' '
            + QByteArray::number(entry.lastModified().toMSecsSinceEpoch());
        if (entry.isFile())
            record += ' '
                + QCryptographicHash::hash(readFile(entry.filePath()), QCryptographicHash::Sha1).toHex();
    }
    return state;
}

/// "http://127.0.0.1:<port>" of a port that nothing listens on (it was free a moment ago).
QString deadMirrorUrl()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return QString();
    return QStringLiteral("http://127.0.0.1:") + QString::number(probe.serverPort());
}

/// Free space below the disk reserve that the launcher always leaves, as the tests fill it.
constexpr qint64 diskReserve = 16 * 1024 * 1024;

/// Every pack or staging file below `folder`.
QStringList leftoversBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, { QStringLiteral("*.pack"), QStringLiteral("*.new") }, QDir::Files | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(HostileMirror)

class TestE2eBadInput : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_source;
    E2eService m_service;
    QList<PatchEntry> m_entries;

    QVariantMap automaticSettings() const
    {
        return { { QStringLiteral("GameVersion"), E2eService::versionName() },
            { QStringLiteral("AutoUpdate"), 1 }, { QStringLiteral("AutoRun"), 1 },
            { QStringLiteral("Language"), QStringLiteral("EN") } };
    }

    QString servedPack(const QString& relativePath) const
    {
        const QString crc
            = VersionBuilder::checksumText(VersionBuilder::fileChecksum(m_source.filePath(relativePath)));
        return m_service.versionFolder() + QLatin1Char('/')
            + VersionBuilder::packName(
                QString(relativePath).replace(QLatin1Char('/'), QLatin1Char('\\')), crc)
                  .replace(QLatin1Char('\\'), QLatin1Char('/'));
    }

    int servedStatus(const QString& uriStart)
    {
        for (const NginxLogEntry& entry : m_service.nginx().accessLog()) {
            if (entry.uri.startsWith(uriStart))
                return entry.status;
        }
        return 0;
    }

    int askedHosts()
    {
        const QStringList names = m_service.dns().queriedNames();
        return QSet<QString>(names.cbegin(), names.cend()).size();
    }

    /// The launcher has stopped on its error: still open after a while, no game started.
    void expectStoppedWithoutTheGame(E2eGameFolder& game)
    {
        QVERIFY2(!game.waitForExit(stayOpenMs), qPrintable(game.output()));
        QVERIFY2(!game.gameRecord().started, "a failed update started the game");
        game.kill();
    }

    /// The next launch against the mended service: a quick check fetches all but the
    /// full-check entry, and the game starts.
    void expectTheNextLaunchCompletes(E2eGameFolder& game)
    {
        QVERIFY(game.start());
        QVERIFY2(game.waitForExit(launcherRunMs), qPrintable(game.output()));
        QCOMPARE(game.exitStatus(), QProcess::NormalExit);
        QCOMPARE(game.exitCode(), 0);
        GameFolderCheck complete(game.path(), QStringLiteral("EN"));
        QCOMPARE(complete.run(m_entries), 5);
        QVERIFY(QDir(game.path()).entryList({ QStringLiteral("*.pack") }, QDir::Files).isEmpty());
        const StandInGameClient::Record record = game.gameRecord();
        QVERIFY2(record.started, qPrintable(game.output()));
        QCOMPARE(record.arguments, QStringList { QStringLiteral("updated=1") });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(E2eService::writeSampleGame(m_source.path()));
        m_service.nginx().setGzipStaticAlways(true);
        VersionBuilder version(m_source.path());
        version.setFullCheck(E2eService::sampleFullCheckPath());
        QVERIFY2(version.build(m_service.versionFolder()), qPrintable(version.errorString()));
        m_entries = version.entries();
        QVERIFY2(m_service.start(), qPrintable(m_service.errorText()));
    }

    void failedServiceKeepsTheFilesAndTheNextLaunchCompletes_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("keptFiles");
        // The folder starts with one current file; failures before the patch list keep just
        // that one, a broken pack keeps every file fetched before it.
        QTest::newRow("mirrors down") << Fault::MirrorsDown << 1;
        QTest::newRow("DNS names no mirror") << Fault::NoMirrorRecords << 1;
        QTest::newRow("garbage option list") << Fault::GarbageOptionList << 1;
        QTest::newRow("garbage patch list") << Fault::GarbagePatchList << 1;
        QTest::newRow("garbage pack") << Fault::GarbagePack << 4;
        // A sum field that climbs out of the game folder, then a new launcher cut short.
        QTest::newRow("hostile list") << Fault::HostileList << 1;
        // One line whose path runs on across every LF: no usable line, and no file made.
        QTest::newRow("patch list with LF-only line ends") << Fault::LfOnlyPatchList << 1;
    }

    void failedServiceKeepsTheFilesAndTheNextLaunchCompletes()
    {
        QFETCH(Fault, fault);
        QFETCH(int, keptFiles);
        // Two levels down a canary folder, where an escape from the game folder would land.
        QTemporaryDir canary;
        QVERIFY(QDir().mkpath(canary.filePath(QStringLiteral("inner"))));
        QVERIFY(writeFile(canary.filePath(QStringLiteral("outside/y")), "the player's own"));
        E2eGameFolder game(canary.filePath(QStringLiteral("inner")));
        QVERIFY(game.prepare());
        const QStringList canaryBefore = entriesBelow(canary.path(), game.path());
        game.writeSettings(automaticSettings());
        QVERIFY(QDir().mkpath(game.filePath(QStringLiteral("data"))));
        QVERIFY(QFile::copy(
            m_source.filePath(QStringLiteral("data/a.bin")), game.filePath(QStringLiteral("data/a.bin"))));

        const QString optionList = m_service.mirrorFolder() + QStringLiteral("/option.xml");
        const QString patchList = m_service.versionFolder() + QStringLiteral("/patch.dat");
        const QString lastPack = servedPack(QStringLiteral("zz/last.bin"));
        const QString brokenFile = fault == Fault::GarbageOptionList ? optionList
            : fault == Fault::GarbagePatchList || fault == Fault::HostileList
                || fault == Fault::LfOnlyPatchList
            ? patchList
            : fault == Fault::GarbagePack ? lastPack
                                          : QString();
        const QByteArray goodContent = brokenFile.isEmpty() ? QByteArray() : readFile(brokenFile);
        if (fault == Fault::HostileList) {
            QVERIFY(!goodContent.isEmpty());
            // The escaping pack path resolves to /outside/y.pack on the mirror.
            QVERIFY(QDir().mkpath(m_service.mirrorFolder() + QStringLiteral("/outside")));
            QVERIFY(PackBuilder::writeSingleFile(m_service.mirrorFolder() + QStringLiteral("/outside/y.pack"),
                QStringLiteral("y"), "escaped"));
            const QByteArray newLauncher = readFile(E2eGameFolder::launcherBuild()) + QByteArray("\0v2", 3);
            const QString launcherCrc
                = VersionBuilder::checksumText(VersionBuilder::bytesChecksum(newLauncher));
            QVERIFY(PackBuilder::writeSingleFile(m_service.versionFolder()
                    + QStringLiteral("/Kestrune.!!!.exe.") + launcherCrc + QStringLiteral(".pack"),
                QStringLiteral("Kestrune.!!!.exe"), newLauncher.left(newLauncher.size() / 2)));
            QVERIFY(writeFile(patchList,
                "[s]\tx\\..\\..\\..\\..\\outside\\y\tsystem\\system.cfg\r\n[s]\t" + launcherCrc.toLatin1()
                    + "\tKestrune.!!!.exe\r\n" + goodContent));
        } else if (fault == Fault::LfOnlyPatchList) {
            QVERIFY(goodContent.contains("\r\n"));
            QVERIFY(writeFile(brokenFile, QByteArray(goodContent).replace("\r\n", "\n")));
        } else if (!brokenFile.isEmpty()) {
            QVERIFY(!goodContent.isEmpty());
            QVERIFY(writeFile(brokenFile, noise(99, 4096)));
        }
        if (fault == Fault::MirrorsDown) {
            const QStringList dead = { deadMirrorUrl(), deadMirrorUrl() };
            QVERIFY(!dead.contains(QString()));
            QVERIFY2(m_service.republish(dead), qPrintable(m_service.errorText()));
        } else if (fault == Fault::NoMirrorRecords) {
            QVERIFY2(m_service.republish({}), qPrintable(m_service.errorText()));
        }
        m_service.nginx().clearAccessLog();
        const QStringList gameBefore = entriesBelow(game.path(), game.filePath(QStringLiteral("system")));

        QVERIFY(game.start());
        // Wait until the launcher has met the fault, then make sure it stopped there.
        switch (fault) {
        case Fault::MirrorsDown:
            QTRY_VERIFY_WITH_TIMEOUT(!m_service.dns().queriedNames().isEmpty(), failureSeenMs);
            break;
        case Fault::NoMirrorRecords:
            // Discovery asks every host before it gives up.
            QTRY_COMPARE_WITH_TIMEOUT(askedHosts(), E2eService::hostNames().size(), failureSeenMs);
            break;
        case Fault::GarbageOptionList:
            QTRY_COMPARE_WITH_TIMEOUT(servedStatus(QStringLiteral("/option.xml")), 200, failureSeenMs);
            break;
        case Fault::GarbagePatchList:
        case Fault::LfOnlyPatchList:
            QTRY_COMPARE_WITH_TIMEOUT(servedStatus(QStringLiteral("/v1/patch.dat")), 200, failureSeenMs);
            break;
        case Fault::GarbagePack:
            QTRY_COMPARE_WITH_TIMEOUT(servedStatus(QStringLiteral("/v1/zz/last.bin.")), 200, failureSeenMs);
            break;
        case Fault::HostileList:
            QTRY_COMPARE_WITH_TIMEOUT(
                servedStatus(QStringLiteral("/v1/Kestrune.!!!.exe.")), 200, failureSeenMs);
            break;
        }
        expectStoppedWithoutTheGame(game);
        if (fault == Fault::HostileList) {
            // Nothing written outside the game folder, and the working launcher still in place.
            QCOMPARE(entriesBelow(canary.path(), game.path()), canaryBefore);
            QCOMPARE(readFile(canary.filePath(QStringLiteral("outside/y"))), QByteArray("the player's own"));
            QCOMPARE(servedStatus(QStringLiteral("/outside/")), 0);
            QCOMPARE(readFile(game.filePath(QStringLiteral("Kestrune"))),
                readFile(E2eGameFolder::launcherBuild()));
            QVERIFY(!QFile::exists(game.filePath(QStringLiteral("Kestrune.old"))));
            QVERIFY(!QFile::exists(game.filePath(QStringLiteral("Kestrune.!!!.exe"))));
        }
        if (fault == Fault::LfOnlyPatchList) {
            // The running launcher holds its lock file; nothing else is new.
            QStringList expected = gameBefore + QStringList { lockFile };
            expected.sort();
            QCOMPARE(entriesBelow(game.path(), game.filePath(QStringLiteral("system"))), expected);
        }
        if (fault != Fault::MirrorsDown && fault != Fault::NoMirrorRecords)
            QCOMPARE(m_service.packRequests(QStringLiteral("GET")).size(),
                fault == Fault::HostileList ? 1
                    : keptFiles == 1        ? 0
                                            : 4);
        GameFolderCheck partly(game.path(), QStringLiteral("EN"));
        QCOMPARE(partly.run(m_entries), keptFiles);

        if (!brokenFile.isEmpty())
            QVERIFY(writeFile(brokenFile, goodContent));
        if (fault == Fault::MirrorsDown || fault == Fault::NoMirrorRecords)
            QVERIFY2(m_service.republish({ m_service.mirrorUrl() }), qPrintable(m_service.errorText()));
        expectTheNextLaunchCompletes(game);
    }

    void damagedPackKeepsThePlayersFile_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("16 bytes flipped in the deflated data") << QStringLiteral("flip");
        QTest::newRow("zip directory states 10 bytes") << QStringLiteral("size");
    }

    void damagedPackKeepsThePlayersFile()
    {
        QFETCH(QString, damage);
        E2eGameFolder game;
        QVERIFY(game.prepare());
        game.writeSettings(automaticSettings());
        const QByteArray players = noise(7, 420);
        QVERIFY(writeFile(game.filePath(QStringLiteral("data/maps/b.bin")), players));
        const QString pack = servedPack(QStringLiteral("data/maps/b.bin"));
        const QByteArray goodPack = readFile(pack);
        QByteArray broken = goodPack;
        if (damage == QLatin1String("flip")) {
            for (int i = 4096; i < 4112; ++i)
                broken[i] = static_cast<char>(~broken[i]);
        } else {
            const QByteArray ten("\x0a\0\0\0", 4);
            broken.replace(22, 4, ten);
            broken.replace(broken.indexOf(QByteArray("PK\x01\x02", 4)) + 24, 4, ten);
        }
        QVERIFY(writeFile(pack, broken));
        const auto restore = qScopeGuard([&pack, &goodPack] { writeFile(pack, goodPack); });
        m_service.nginx().clearAccessLog();

        QVERIFY(game.start());
        QTRY_COMPARE_WITH_TIMEOUT(servedStatus(QStringLiteral("/v1/data/maps/b.bin.")), 200, failureSeenMs);
        expectStoppedWithoutTheGame(game);
        QVERIFY2(game.output().contains(
                     QStringLiteral("The pack of data\\maps\\b.bin is damaged (ZIP/UNZIP API error ")),
            qPrintable(game.output()));
        QCOMPARE(readFile(game.filePath(QStringLiteral("data/maps/b.bin"))), players);
        QCOMPARE(leftoversBelow(game.path()), QStringList());
        QVERIFY2(!QFile::exists(game.filePath(QStringLiteral("zz/last.bin"))),
            "the update went on after a damaged pack");

        QVERIFY(writeFile(pack, goodPack));
        expectTheNextLaunchCompletes(game);
    }

    void fullDiskKeepsTheFilesAndTheNextLaunchCompletes_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<bool>("bomb");
        // "data/maps/b.bin" (1.5 MB, incompressible) is the first file on the small disk; only
        // "data/a.bin" comes before it in the list.
        QTest::newRow("its pack does not fit") << diskReserve + (700 << 10) << false;
        QTest::newRow("the file does not fit beside its pack") << diskReserve + (2200 << 10) << false;
        // A pack of a few hundred KiB that inflates to 256 MiB, over the player's own b.bin.
        QTest::newRow("a pack that inflates far beyond the disk") << diskReserve + (4 << 20) << true;
    }

    void fullDiskKeepsTheFilesAndTheNextLaunchCompletes()
    {
        QFETCH(qint64, freeBytes);
        QFETCH(bool, bomb);
        E2eGameFolder game;
        QVERIFY(game.prepare());
        game.writeSettings(automaticSettings());
        SmallDisk disk(game.filePath(QStringLiteral("data/maps")), 22 * 1024);
        if (!disk.isMounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + disk.errorText()));
        QVERIFY(disk.leaveFree(freeBytes));
        const QByteArray players = noise(8, 420);
        const QString pack = servedPack(QStringLiteral("data/maps/b.bin"));
        const QByteArray goodPack = readFile(pack);
        const auto restore = qScopeGuard([&pack, &goodPack] { writeFile(pack, goodPack); });
        if (bomb) {
            QVERIFY(writeFile(game.filePath(QStringLiteral("data/maps/b.bin")), players));
            QTemporaryDir zeros;
            QFile source(zeros.filePath(QStringLiteral("zeros")));
            QVERIFY(source.open(QIODevice::WriteOnly) && source.resize(qint64(256) << 20));
            source.close();
            PackBuilder builder;
            builder.addFileFrom(QStringLiteral("b.bin"), source.fileName());
            QVERIFY(builder.write(pack));
        }
        m_service.nginx().clearAccessLog();

        QVERIFY(game.start());
        // A pack cut short by the launcher is logged with whatever status nginx chose.
        QTRY_VERIFY_WITH_TIMEOUT(servedStatus(QStringLiteral("/v1/data/maps/b.bin.")) != 0, failureSeenMs);
        expectStoppedWithoutTheGame(game);
        GameFolderCheck partly(game.path(), QStringLiteral("EN"));
        QCOMPARE(partly.run(m_entries), 1);
        QVERIFY2(!QFile::exists(game.filePath(QStringLiteral("zz/last.bin"))),
            "the update went on after the disk filled");
        // Nothing that the failed step wrote keeps the disk full.
        QCOMPARE(leftoversBelow(game.path()), QStringList());
        if (bomb) {
            QVERIFY2(game.output().contains(QStringLiteral("Not enough disk space for data\\maps\\b.bin")),
                qPrintable(game.output()));
            QCOMPARE(readFile(game.filePath(QStringLiteral("data/maps/b.bin"))), players);
            QVERIFY(writeFile(pack, goodPack));
        }

        QVERIFY(disk.makeRoom());
        expectTheNextLaunchCompletes(game);
    }

    void hostileMirrorNeitherCrashesNorHangs_data()
    {
        QTest::addColumn<HostileMirror>("mirror");
        // A mirror listed beside the good one that accepts the connection and never answers,
        // or that sends the option list's headers and then a byte every 2 s: the launcher
        // leaves it after one stall window (30 s) and updates from the other in the same
        // launch, whichever it asks first.
        QTest::newRow("stalled option list beside a good mirror") << HostileMirror::Silent;
        QTest::newRow("trickling option list beside a good mirror") << HostileMirror::Trickling;
        // A header line streamed without end at full speed: refused once it passes 64 KiB.
        QTest::newRow("endless header at full speed beside a good mirror") << HostileMirror::EndlessHeader;
        // An option list nested 100,000 levels deep (the DOM parser's recursion would overflow
        // the stack): refused, and the next launch against the mended list completes.
        QTest::newRow("option list 100,000 levels deep") << HostileMirror::DeepOptionList;
    }

    void hostileMirrorNeitherCrashesNorHangs()
    {
        QFETCH(HostileMirror, mirror);
        E2eGameFolder game;
        QVERIFY(game.prepare());
        game.writeSettings(automaticSettings());
        m_service.nginx().clearAccessLog();

        if (mirror == HostileMirror::Silent) {
            QTcpServer silent;
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            const QString silentUrl
                = QStringLiteral("http://127.0.0.1:") + QString::number(silent.serverPort());
            QVERIFY2(
                m_service.republish({ silentUrl, m_service.mirrorUrl() }), qPrintable(m_service.errorText()));
            const auto restore = qScopeGuard([this] { m_service.republish({ m_service.mirrorUrl() }); });
            expectTheNextLaunchCompletes(game);
            return;
        }
        if (mirror == HostileMirror::Trickling || mirror == HostileMirror::EndlessHeader) {
            TestHttpServer trickling;
            QVERIFY(trickling.start());
            TestHttpResponse trickle
                = TestHttpResponse::ok(readFile(m_service.mirrorFolder() + QStringLiteral("/option.xml")));
            trickle.chunkSize = 1;
            trickle.chunkDelayMs = 2000;
            if (mirror == HostileMirror::EndlessHeader) {
                trickle.endlessHeader = true;
                trickle.chunkSize = 64 * 1024;
                trickle.chunkDelayMs = 0;
                trickle.closeAfterMs = 120000;
            }
            trickling.setRoute("/option.xml", trickle);
            QVERIFY2(m_service.republish({ trickling.baseUrl(), m_service.mirrorUrl() }),
                qPrintable(m_service.errorText()));
            const auto restore = qScopeGuard([this] { m_service.republish({ m_service.mirrorUrl() }); });
            expectTheNextLaunchCompletes(game);
            for (const TestHttpRequest& request : trickling.requests())
                QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
            return;
        }

        const QString optionList = m_service.mirrorFolder() + QStringLiteral("/option.xml");
        const QByteArray goodContent = readFile(optionList);
        QVERIFY(!goodContent.isEmpty());
        const int levels = 100000;
        QVERIFY(writeFile(optionList,
            QByteArray("<a>").repeated(levels) + goodContent.mid(goodContent.indexOf("<updater"))
                + QByteArray("</a>").repeated(levels)));
        QVERIFY(game.start());
        QTRY_COMPARE_WITH_TIMEOUT(servedStatus(QStringLiteral("/option.xml")), 200, failureSeenMs);
        expectStoppedWithoutTheGame(game);
        QVERIFY(writeFile(optionList, goodContent));
        expectTheNextLaunchCompletes(game);
    }

    void secondLauncherInTheFolderTouchesNothing_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::newRow("English") << QStringLiteral(
            "EN") << QStringLiteral("Another launcher is already running in this game folder!");
        QTest::newRow("Russian") << QStringLiteral("RU")
                                 << QStringLiteral("В этой папке игры уже запущен другой лаунчер!");
    }

    void secondLauncherInTheFolderTouchesNothing()
    {
        QFETCH(QString, language);
        QFETCH(QString, message);
        E2eGameFolder game;
        QVERIFY(game.prepare());
        QVariantMap settings = automaticSettings();
        settings[QStringLiteral("Language")] = language;
        game.writeSettings(settings);
        m_service.nginx().clearAccessLog();

        // The first launcher, frozen as soon as it holds the folder, writes nothing while the
        // second one runs: every change is the second one's.
        QVERIFY(game.start());
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(game.filePath(lockFile)) || !game.isRunning(),
            qPrintable(game.output()), failureSeenMs);
        QVERIFY2(game.isRunning() && game.processId() > 0, qPrintable(game.output()));
        QCOMPARE(::kill(pid_t(game.processId()), SIGSTOP), 0);
        auto resume = qScopeGuard([&game] { ::kill(pid_t(game.processId()), SIGCONT); });
        QVERIFY2(QFile::exists(game.filePath(lockFile)), "the first launcher ended before it was frozen");
        const QMap<QString, QByteArray> before = folderState(game.path());

        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        QVERIFY(game.startAnother(second));
        QVERIFY2(second.waitForFinished(refusedLauncherMs), "the refused launcher did not end by itself");
        const QString secondOutput = QString::fromUtf8(second.readAll());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(secondOutput.contains(message), qPrintable(secondOutput));
        QCOMPARE(folderState(game.path()), before);

        // The first launch then completes: one download of each pack, nothing left behind.
        resume.dismiss();
        QCOMPARE(::kill(pid_t(game.processId()), SIGCONT), 0);
        QVERIFY2(game.waitForExit(launcherRunMs), qPrintable(game.output()));
        QCOMPARE(game.exitCode(), 0);
        // All but the full-check entry, as a quick check leaves it.
        GameFolderCheck complete(game.path(), language);
        QCOMPARE(complete.run(m_entries), 5);
        QVERIFY(QDir(game.path()).entryList({ QStringLiteral("*.pack") }, QDir::Files).isEmpty());
        QCOMPARE(m_service.packRequests(QStringLiteral("GET")).size(), 5);
        QVERIFY(!QFile::exists(game.filePath(lockFile)));
        QVERIFY2(game.gameRecord().started, qPrintable(game.output()));
    }

    void killedLauncherLeavesNoLockThatStopsTheNextLaunch()
    {
        E2eGameFolder game;
        QVERIFY(game.prepare());
        // Without the automatic update the launcher waits for the player once it has the option
        // list: it is killed there, holding the folder.
        QVariantMap waiting = automaticSettings();
        waiting[QStringLiteral("AutoUpdate")] = 0;
        game.writeSettings(waiting);
        m_service.nginx().clearAccessLog();
        QVERIFY(game.start());
        QTRY_COMPARE_WITH_TIMEOUT(servedStatus(QStringLiteral("/option.xml")), 200, failureSeenMs);
        QVERIFY(QFile::exists(game.filePath(lockFile)));
        game.kill();
        QCOMPARE(game.exitStatus(), QProcess::CrashExit);
        QVERIFY2(QFile::exists(game.filePath(lockFile)),
            "a kill leaves the lock file; the next launch must see it is stale");

        game.writeSettings(automaticSettings());
        expectTheNextLaunchCompletes(game);
        QVERIFY(!QFile::exists(game.filePath(lockFile)));
    }

    void compressedPackIsNeverInflated()
    {
        E2eGameFolder game;
        QVERIFY(game.prepare());
        game.writeSettings(automaticSettings());
        // nginx answers the last pack with 2 MB of gzip that would inflate to 2 GiB.
        const QString encodedPack = servedPack(QStringLiteral("zz/last.bin")) + QStringLiteral(".gz");
        QVERIFY(writeGzippedZeros(encodedPack, qint64(2) << 30));
        const auto restore = qScopeGuard([&encodedPack] { QFile::remove(encodedPack); });
        m_service.nginx().clearAccessLog();

        QVERIFY(game.start());
        QTRY_COMPARE_WITH_TIMEOUT(servedStatus(QStringLiteral("/v1/zz/last.bin.")), 200, failureSeenMs);
        // Taken as the bytes sent, the pack is damaged: the update stops there, and the
        // launcher never held the inflated pack.
        QVERIFY2(!game.waitForExit(stayOpenMs), qPrintable(game.output()));
        const double peakMiB = peakResidentMiB(game.processId());
        qInfo("launcher's peak resident size: %.0f MiB", peakMiB);
        QVERIFY2(peakMiB > 0 && peakMiB < 512, qPrintable(QString::number(peakMiB)));
        expectStoppedWithoutTheGame(game);
        GameFolderCheck partly(game.path(), QStringLiteral("EN"));
        QCOMPARE(partly.run(m_entries), 4);

        QVERIFY(QFile::remove(encodedPack));
        expectTheNextLaunchCompletes(game);
    }
};

QTEST_GUILESS_MAIN(TestE2eBadInput)
#include "tst_e2e_badinput.moc"
