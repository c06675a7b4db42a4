#include "LauncherLock.h"
#include "MetaTypes.h"
#include "NginxServer.h"
#include "PackBuilder.h"
#include "PatchEntryMaker.h"
#include "SignalLog.h"
#include "SmallDisk.h"
#include "TestHttpServer.h"
#include "UpdateFileController.h"
#include "VersionBuilder.h"
#include "Worker.h"

#include <QProcess>
#include <QtTest>

namespace {

constexpr int RunTimeoutMs = 60000;

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList filesBelow(const QString& root, const QString& pattern)
{
    QStringList found;
    QDirIterator it(root, { pattern }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

/// Text that deflates well, so that flipped bytes land in Huffman-coded data.
QByteArray compressibleBytes(int size)
{
    QByteArray bytes;
    // Reserved up front: the string builder's += grows the array to the exact size each time,
    // which makes a loop of appends quadratic.
    bytes.reserve(size + 64);
    for (int line = 0; bytes.size() < size; ++line) {
        bytes += "the new two.dat, line ";
        bytes += QByteArray::number(line);
        bytes += '\n';
    }
    bytes.truncate(size);
    return bytes;
}

/// Runs `command` (chattr and the like) bounded in time; true when it succeeded.
bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

/// The pack server of a test: the test update service or nginx, serving one folder.
class PackServer
{
public:
    bool start(const QString& kind, const QString& folder)
    {
        nginxBased = kind == QLatin1String("nginx");
        if (nginxBased)
            return nginx.start(folder);
        http.setDocumentRoot(folder);
        return http.start();
    }
    QString url(const QString& path) const { return nginxBased ? nginx.baseUrl() + path : http.url(path); }
    /// "HEAD /v1/x" or "GET /v1/x bytes=5-" for each request so far.
    QStringList requests() const
    {
        QStringList lines;
        if (nginxBased) {
            for (const NginxLogEntry& entry : nginx.accessLog())
                lines << (entry.method + QLatin1Char(' ') + entry.uri
                    + (entry.range.isEmpty() ? QString() : QLatin1Char(' ') + entry.range));
        } else {
            for (const TestHttpRequest& request : http.requests())
                lines << QString::fromLatin1(request.method + ' ' + request.path
                    + (request.range.isEmpty() ? QByteArray() : ' ' + request.range));
        }
        return lines;
    }

    TestHttpServer http;
    NginxServer nginx;
    bool nginxBased = false;
};

} // namespace

class TestUpdateRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void freshFolderIsBroughtUpToDate_data();
    void freshFolderIsBroughtUpToDate();
    void stoppedDownloadIsResumedByTheNextRun_data();
    void stoppedDownloadIsResumedByTheNextRun();
    void entrySelection_data();
    void entrySelection();
    void deleteEntriesMoveIntoTheBackupFolder();
    void launcherEntry_data();
    void launcherEntry();
    void installedFileMustMatchItsSum_data();
    void installedFileMustMatchItsSum();
    void failedInstallKeepsThePlayersFile_data();
    void failedInstallKeepsThePlayersFile();
    void leftoversOfAKilledRunAreRemoved_data();
    void leftoversOfAKilledRunAreRemoved();
    void sumFieldCannotLeaveTheGameFolder();
    void runFailuresEndTheRun_data();
    void runFailuresEndTheRun();

private:
    /// Emits operate and waits (bounded) for the run's ending.
    bool run(UpdateFileController& controller, SignalLog& log, const QList<PatchEntry>& list,
        Updater::CheckMode mode, const QString& patchRoot);

    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<QSettings> settings;
    QString game;
};

void TestUpdateRun::initTestCase()
{
    registerMetaTypes();
}

void TestUpdateRun::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    game = root->filePath(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(game));
    QVERIFY(QDir::setCurrent(game));
    settings
        = std::make_unique<QSettings>(root->filePath(QStringLiteral("Kestrune.ini")), QSettings::IniFormat);
}

bool TestUpdateRun::run(UpdateFileController& controller, SignalLog& log, const QList<PatchEntry>& list,
    Updater::CheckMode mode, const QString& patchRoot)
{
    log.lines.clear();
    emit controller.operate(patchRoot, list, mode, settings.get());
    QElapsedTimer clock;
    clock.start();
    while (!log.ended() && clock.elapsed() < RunTimeoutMs)
        QTest::qWait(10);
    if (!log.ended()) {
        controller.stopAnyWork();
        return false;
    }
    return true;
}

void TestUpdateRun::freshFolderIsBroughtUpToDate_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("test update service") << QStringLiteral("test");
    QTest::newRow("nginx") << QStringLiteral("nginx");
}

void TestUpdateRun::freshFolderIsBroughtUpToDate()
{
    QFETCH(QString, server);
    const QString files = root->filePath(QStringLiteral("files"));
    QVERIFY(writeFile(files + QStringLiteral("/readme.txt"), "read me\n"));
    QVERIFY(writeFile(files + QStringLiteral("/system/a.dat"), randomBytes(600000, 1)));
    QVERIFY(writeFile(files + QStringLiteral("/system/big.dat"), randomBytes(3 * 1024 * 1024, 2)));
    QVERIFY(writeFile(files + QStringLiteral("/system/menu.dat.en"), "menu in English"));
    QVERIFY(writeFile(files + QStringLiteral("/system/menu.dat.ru"), "menu in Russian"));
    QVERIFY(writeFile(files + QStringLiteral("/system/sub/b.dat"), randomBytes(300000, 3)));
    QVERIFY(writeFile(files + QStringLiteral("/system/user.ini"), "the service's ini"));
    VersionBuilder version(files);
    version.setFullCheck(QStringLiteral("system\\big.dat"));
    version.addDelete(QStringLiteral("system\\old.dat"));
    QVERIFY2(version.build(root->filePath(QStringLiteral("www/v1"))), qPrintable(version.errorString()));
    const QList<PatchEntry> list = version.entries();
    QCOMPARE(list.size(), 8);

    QVERIFY(writeFile(QStringLiteral("system/old.dat"), "old content"));
    QVERIFY(writeFile(QStringLiteral("system/user.ini"), "the user's own"));
    QVERIFY(writeFile(QStringLiteral("system/menu.dat"), "stale menu"));
    settings->setValue(QStringLiteral("Options/Language"), QStringLiteral("RU"));
    settings->setValue(QStringLiteral("Options/ExceptFiles"), QStringLiteral("system\\user.ini;"));

    PackServer packs;
    QVERIFY(packs.start(server, root->filePath(QStringLiteral("www"))));
    UpdateFileController controller(nullptr);
    SignalLog log(&controller);
    QVERIFY(run(controller, log, list, Updater::FullCheck, packs.url(QStringLiteral("/v1/"))));

    const auto crcOf = [&list](const QString& path) {
        for (const PatchEntry& entry : list) {
            if (entry.path == path)
                return entry.crc;
        }
        return QString();
    };
    QStringList expected;
    const auto fetched = [&](int index, const QString& shown, const QString& path) {
        expected << QStringLiteral("total:%1,8").arg(index)
                 << QStringLiteral("status:CRC checking \\") + shown
                 << QStringLiteral("status:Downloading ") + path
                 << QStringLiteral("status:Unpacking \\") + path + QLatin1Char('.') + crcOf(path)
                + QStringLiteral(".pack");
    };
    fetched(0, QStringLiteral("readme.txt"), QStringLiteral("readme.txt"));
    fetched(1, QStringLiteral("system\\a.dat"), QStringLiteral("system\\a.dat"));
    fetched(2, QStringLiteral("system\\big.dat"), QStringLiteral("system\\big.dat"));
    expected << QStringLiteral("total:3,8"); // the English variant is skipped
    fetched(4, QStringLiteral("system\\menu.dat"), QStringLiteral("system\\menu.dat.ru"));
    fetched(5, QStringLiteral("system\\sub\\b.dat"), QStringLiteral("system\\sub\\b.dat"));
    expected << QStringLiteral("total:6,8"); // excepted
    expected << QStringLiteral("total:7,8") << QStringLiteral("status:CRC checking \\system\\old.dat");
    expected << QStringLiteral("total:8,8")
             << QStringLiteral("status:All files are updated! Hope you will enjoy the game!")
             << QStringLiteral("finished");
    QStringList seen = log.lines;
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                   [](const QString& line) { return line.startsWith(QLatin1String("file:")); }),
        seen.end());
    QCOMPARE(seen, expected);

    for (const QString& path : { QStringLiteral("readme.txt"), QStringLiteral("system/a.dat"),
             QStringLiteral("system/big.dat"), QStringLiteral("system/sub/b.dat") }) {
        QCOMPARE(VersionBuilder::fileChecksum(path),
            VersionBuilder::fileChecksum(files + QLatin1Char('/') + path));
        QCOMPARE(readFile(path), readFile(files + QLatin1Char('/') + path));
    }
    QCOMPARE(readFile(QStringLiteral("system/menu.dat")), QByteArray("menu in Russian"));
    QCOMPARE(VersionBuilder::checksumText(VersionBuilder::fileChecksum(QStringLiteral("system/menu.dat"))),
        crcOf(QStringLiteral("system\\menu.dat.ru")));
    QCOMPARE(readFile(QStringLiteral("system/user.ini")), QByteArray("the user's own"));
    const QString backup = QStringLiteral("__TMP__/old.dat.")
        + VersionBuilder::checksumText(VersionBuilder::bytesChecksum("old content"));
    QCOMPARE(readFile(backup), QByteArray("old content"));
    QCOMPARE(filesBelow(game, QStringLiteral("*")),
        (QStringList { backup, QStringLiteral("readme.txt"), QStringLiteral("system/a.dat"),
            QStringLiteral("system/big.dat"), QStringLiteral("system/menu.dat"),
            QStringLiteral("system/sub/b.dat"), QStringLiteral("system/user.ini") }));

    // A second run finds everything in place and downloads nothing.
    const QStringList requestsBefore = packs.requests();
    QVERIFY(run(controller, log, list, Updater::FullCheck, packs.url(QStringLiteral("/v1/"))));
    QCOMPARE(log.lines.last(), QStringLiteral("finished"));
    QCOMPARE(log.filtered(QStringLiteral("status:Downloading")), QStringList());
    QCOMPARE(packs.requests(), requestsBefore);
}

void TestUpdateRun::stoppedDownloadIsResumedByTheNextRun_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("stall");
    QTest::addColumn<bool>("rangesIgnoredNextTime");
    QTest::newRow("test update service") << QStringLiteral("test") << false << false;
    QTest::newRow("nginx") << QStringLiteral("nginx") << false << false;
    QTest::newRow("test update service, range ignored next time") << QStringLiteral("test") << false << true;
    QTest::newRow("test update service, pack stalled") << QStringLiteral("test") << true << false;
}

void TestUpdateRun::stoppedDownloadIsResumedByTheNextRun()
{
    QFETCH(QString, server);
    QFETCH(bool, stall);
    QFETCH(bool, rangesIgnoredNextTime);
    const QString files = root->filePath(QStringLiteral("files"));
    const QByteArray content = randomBytes(4 * 1024 * 1024, 9);
    QVERIFY(writeFile(files + QStringLiteral("/system/c.dat"), content));
    VersionBuilder version(files);
    version.setCompressionLevel(0);
    QVERIFY(version.build(root->filePath(QStringLiteral("www/v1"))));
    const QList<PatchEntry> list = version.entries();
    const QString packFile = QStringLiteral("system/c.dat.") + list.first().crc + QStringLiteral(".pack");

    PackServer packs;
    if (server == QLatin1String("nginx")) {
        packs.nginx.setRateLimit(2 * 1024 * 1024);
    } else {
        TestHttpResponse slow;
        slow.chunkSize = 64 * 1024;
        slow.chunkDelayMs = 30;
        if (stall)
            slow.stallAfter = 1024 * 1024;
        packs.http.setDocumentRoot(root->filePath(QStringLiteral("www")), slow);
    }
    QVERIFY(server == QLatin1String("nginx") ? packs.nginx.start(root->filePath(QStringLiteral("www")))
                                             : packs.http.start());
    packs.nginxBased = server == QLatin1String("nginx");

    UpdateFileController controller(nullptr);
    SignalLog log(&controller);
    QMetaObject::Connection stopMidPack;
    if (stall) {
        controller.worker->setStallTimeout(1000);
    } else {
        stopMidPack = connect(&controller, &UpdateFileController::progressFileChanged, &controller,
            [&controller](qlonglong done, qlonglong total) {
                if (total > 0 && done > 0 && done < total)
                    controller.stopAnyWork();
            });
    }
    QVERIFY(run(controller, log, list, Updater::QuickCheck, packs.url(QStringLiteral("/v1/"))));
    const QStringList errors = log.filtered(QStringLiteral("error:"));
    QCOMPARE(errors.size(), 1);
    if (stall) {
        QVERIFY2(
            errors.first().contains(QStringLiteral(" - the transfer stalled")), qPrintable(errors.first()));
        // A failure, not a stop: the error stays the last word on the status line.
        QCOMPARE(log.lines.mid(log.lines.size() - 2),
            (QStringList { QStringLiteral("total:1,1"), QStringLiteral("stopped") }));
    } else {
        QVERIFY(errors.first().contains(QStringLiteral("cancel"), Qt::CaseInsensitive));
        // Stopped and failed at once: the stop's text ends the run.
        QCOMPARE(log.lines.mid(log.lines.size() - 3),
            (QStringList { QStringLiteral("total:1,1"), QStringLiteral("status:Update stopped!"),
                QStringLiteral("stopped") }));
    }
    const qint64 partial = QFileInfo(packFile).size();
    QVERIFY(partial > 0);
    const QByteArray pack = readFile(root->filePath(QStringLiteral("www/v1/")) + packFile);
    QVERIFY(partial < pack.size());
    QCOMPARE(readFile(packFile), pack.left(static_cast<int>(partial)));

    disconnect(stopMidPack);
    controller.worker->setStallTimeout(Worker::DefaultStallTimeoutMs);
    if (rangesIgnoredNextTime || stall) {
        TestHttpResponse served;
        served.rangeMode
            = rangesIgnoredNextTime ? TestHttpResponse::IgnoreRanges : TestHttpResponse::HonourRanges;
        packs.http.setDocumentRoot(root->filePath(QStringLiteral("www")), served);
    }
    log.lines.clear();
    const int requestsBefore = packs.requests().size();
    QVERIFY(run(controller, log, list, Updater::QuickCheck, packs.url(QStringLiteral("/v1/"))));
    QCOMPARE(log.lines.last(), QStringLiteral("finished"));
    const QString target = QStringLiteral("/v1/") + packFile;
    QCOMPARE(packs.requests().mid(requestsBefore),
        (QStringList {
            QStringLiteral("HEAD ") + target, QStringLiteral("GET %1 bytes=%2-").arg(target).arg(partial) }));
    QCOMPARE(readFile(QStringLiteral("system/c.dat")), content);
    QVERIFY(!QFile::exists(packFile));
}

void TestUpdateRun::entrySelection_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("exceptFiles");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("installedAs");

    const int s = PatchEntry::StandardEntry;
    const int f = PatchEntry::FullCheckEntry;
    const int quick = Updater::QuickCheck;
    const int full = Updater::FullCheck;
    QTest::newRow("[f] in quick mode")
        << f << QStringLiteral("system\\x.dat") << QString() << QString() << quick << QString();
    QTest::newRow("[f] launcher entry in quick mode")
        << f << QStringLiteral("Kestrune.!!!.exe") << QString() << QString() << quick << QString();
    QTest::newRow("[f] in full mode") << f << QStringLiteral("system\\x.dat") << QString() << QString()
                                      << full << QStringLiteral("system/x.dat");
    QTest::newRow(".ru with RU") << s << QStringLiteral("system\\x.dat.ru") << QStringLiteral("RU")
                                 << QString() << quick << QStringLiteral("system/x.dat");
    QTest::newRow(".en with EN") << s << QStringLiteral("system\\x.dat.en") << QStringLiteral("EN")
                                 << QString() << quick << QStringLiteral("system/x.dat");
    QTest::newRow(".ru with EN") << s << QStringLiteral("system\\x.dat.ru") << QStringLiteral("EN")
                                 << QString() << quick << QString();
    QTest::newRow(".ru without a language")
        << s << QStringLiteral("system\\x.dat.ru") << QString() << QString() << quick << QString();
    QTest::newRow(".RU with RU") << s << QStringLiteral("system\\x.dat.RU") << QStringLiteral("RU")
                                 << QString() << quick << QString();
    QTest::newRow("excepted") << s << QStringLiteral("system\\x.dat") << QString()
                              << QStringLiteral("system\\x.dat;") << full << QString();
    QTest::newRow("excepted variant") << s << QStringLiteral("system\\x.dat.ru") << QStringLiteral("RU")
                                      << QStringLiteral("SYSTEM/X.DAT;") << full << QString();
    QTest::newRow("path leaving the game folder")
        << s << QStringLiteral("..\\outside\\x.dat") << QString() << QString() << full << QString();
    // Without their suffix these name the folder above and the game folder itself.
    QTest::newRow("variant ...en") << s << QStringLiteral("...en") << QStringLiteral("EN") << QString()
                                   << full << QString();
    QTest::newRow("variant new\\...en")
        << s << QStringLiteral("new\\...en") << QStringLiteral("EN") << QString() << full << QString();
    // The lock keeps a second launcher out while this one runs: nothing may replace it.
    QTest::newRow("the folder's lock")
        << s << LauncherLock::fileName() << QString() << QString() << full << QString();
}

void TestUpdateRun::entrySelection()
{
    QFETCH(int, type);
    QFETCH(QString, path);
    QFETCH(QString, language);
    QFETCH(QString, exceptFiles);
    QFETCH(int, mode);
    QFETCH(QString, installedAs);

    const QByteArray content = "new content of " + path.toUtf8();
    const QString crc = VersionBuilder::checksumText(VersionBuilder::bytesChecksum(content));
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
    const QString packOnServer = root->filePath(QStringLiteral("www/v1/"))
        + QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')) + QLatin1Char('.') + crc
        + QStringLiteral(".pack");
    QVERIFY(QDir().mkpath(QFileInfo(packOnServer).path()));
    QVERIFY(PackBuilder::writeSingleFile(packOnServer, name, content));
    QVERIFY(writeFile(QStringLiteral("system/x.dat"), "old content"));
    settings->setValue(QStringLiteral("Options/Language"), language);
    settings->setValue(QStringLiteral("Options/ExceptFiles"), exceptFiles);

    PackServer packs;
    QVERIFY(packs.start(QStringLiteral("test"), root->filePath(QStringLiteral("www"))));
    UpdateFileController controller(nullptr);
    SignalLog log(&controller);
    QVERIFY(run(controller, log, { patchEntry(type, crc, path) }, static_cast<Updater::CheckMode>(mode),
        packs.url(QStringLiteral("/v1/"))));
    QCOMPARE(log.lines.last(), QStringLiteral("finished"));
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList());
    if (installedAs.isEmpty()) {
        QCOMPARE(log.filtered(QStringLiteral("status:CRC checking")), QStringList());
        QCOMPARE(packs.requests(), QStringList());
        QCOMPARE(readFile(QStringLiteral("system/x.dat")), QByteArray("old content"));
    } else {
        QCOMPARE(readFile(installedAs), content);
        QCOMPARE(filesBelow(game, QStringLiteral("*")), QStringList { installedAs });
    }
    QCOMPARE(
        filesBelow(root->path(), QStringLiteral("x.dat")).filter(QStringLiteral("outside")), QStringList());
}

void TestUpdateRun::deleteEntriesMoveIntoTheBackupFolder()
{
    QVERIFY(writeFile(QStringLiteral("a/same.dat"), "same bytes"));
    QVERIFY(writeFile(QStringLiteral("b/same.dat"), "same bytes"));
    QVERIFY(writeFile(QStringLiteral("system/user.dat"), "old"));
    QVERIFY(writeFile(QStringLiteral("system/empty.dat"), QByteArray()));
    settings->setValue(QStringLiteral("Options/ExceptFiles"), QStringLiteral("system\\user.dat;"));
    // The launcher, its settings file and its lock, all in the game folder, are never moved away.
    const QString runningName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QVERIFY(writeFile(runningName, "the running launcher"));
    QVERIFY(writeFile(LauncherLock::fileName(), "12345"));
    settings = std::make_unique<QSettings>(game + QStringLiteral("/Kestrune.ini"), QSettings::IniFormat);
    settings->setValue(QStringLiteral("Options/ExceptFiles"), QStringLiteral("system\\user.dat;"));
    settings->sync();
    const QList<PatchEntry> list = {
        patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral("a\\same.dat")),
        patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral("b\\same.dat")),
        patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral("system\\user.dat")),
        patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral("system\\empty.dat")),
        patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral("system\\missing.dat")),
        patchEntry(PatchEntry::DeleteEntry, QString(), runningName),
        patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral(".\\") + runningName),
        patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral("Kestrune.ini")),
        patchEntry(PatchEntry::DeleteEntry, QString(), LauncherLock::fileName()),
    };
    UpdateFileController controller(nullptr);
    SignalLog log(&controller);
    QVERIFY(run(controller, log, list, Updater::QuickCheck, QStringLiteral("http://127.0.0.1:9/")));
    QCOMPARE(log.lines.last(), QStringLiteral("finished"));
    // Named by the file name and the sum in 8 lower-case digits; the second same.dat replaced
    // the first.
    QCOMPARE(filesBelow(game, QStringLiteral("*")),
        (QStringList { QStringLiteral("Kestrune.ini"), QStringLiteral("__TMP__/empty.dat.00000001"),
            QStringLiteral("__TMP__/same.dat.154303ee"), QStringLiteral("__TMP__/user.dat.028c0140"),
            runningName, LauncherLock::fileName() }));
    QCOMPARE(readFile(runningName), QByteArray("the running launcher"));
    // The missing file, the launcher, the settings and the lock report nothing, not even a verification.
    QCOMPARE(log.filtered(QStringLiteral("status:CRC checking")).size(), 4);
}

void TestUpdateRun::launcherEntry_data()
{
    QTest::addColumn<bool>("selfUpdate");
    QTest::addColumn<bool>("runningIsCurrent");
    QTest::addColumn<QString>("exceptFiles");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("newer launcher") << true << false << QString() << false << QStringLiteral("restart");
    QTest::newRow("listed as excepted")
        << true << false << QStringLiteral("bin\\Kestrune.!!!.exe;") << false << QStringLiteral("restart");
    QTest::newRow("switch off") << false << false << QString() << false << QStringLiteral("next");
    QTest::newRow("already current") << true << true << QString() << false << QStringLiteral("next");
    QTest::newRow("truncated new launcher") << true << false << QString() << true << QStringLiteral("fail");
}

void TestUpdateRun::launcherEntry()
{
    QFETCH(bool, selfUpdate);
    QFETCH(bool, runningIsCurrent);
    QFETCH(QString, exceptFiles);
    QFETCH(bool, truncated);
    QFETCH(QString, outcome);

    const QByteArray launcher = "#!/bin/sh\necho new launcher\n";
    const QString crc = VersionBuilder::checksumText(VersionBuilder::bytesChecksum(launcher));
    const QString entryPath = QStringLiteral("bin\\Kestrune.!!!.exe");
    const QString packOnServer
        = root->filePath(QStringLiteral("www/v1/bin/Kestrune.!!!.exe.")) + crc + QStringLiteral(".pack");
    QVERIFY(QDir().mkpath(QFileInfo(packOnServer).path()));
    QVERIFY(PackBuilder::writeSingleFile(
        packOnServer, QStringLiteral("Kestrune.!!!.exe"), truncated ? launcher.left(12) : launcher));
    // The run verifies the running executable in the game folder under its own name.
    const QString runningName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QVERIFY(writeFile(runningName, runningIsCurrent ? launcher : QByteArray("the old launcher")));
    settings->setValue(QStringLiteral("Options/SelfUpdate"), selfUpdate);
    settings->setValue(QStringLiteral("Options/ExceptFiles"), exceptFiles);

    const QList<PatchEntry> list = { patchEntry(PatchEntry::StandardEntry, crc, entryPath),
        patchEntry(PatchEntry::StandardEntry, QStringLiteral("1"), QStringLiteral("after.dat")) };
    PackServer packs;
    QVERIFY(packs.start(QStringLiteral("test"), root->filePath(QStringLiteral("www"))));
    UpdateFileController controller(nullptr);
    SignalLog log(&controller);
    QVERIFY(run(controller, log, list, Updater::QuickCheck, packs.url(QStringLiteral("/v1/"))));

    if (outcome == QLatin1String("restart")) {
        QCOMPARE(log.lines.mid(log.lines.size() - 3),
            (QStringList { QStringLiteral("selfUpdate:.\\Kestrune.!!!.exe"),
                QStringLiteral("status:Application restart is required!"), QStringLiteral("stopped") }));
        QCOMPARE(log.filtered(QStringLiteral("total:")), QStringList { QStringLiteral("total:0,2") });
        QCOMPARE(log.filtered(QStringLiteral("status:CRC checking")),
            QStringList { QStringLiteral("status:CRC checking \\") + runningName });
        QCOMPARE(readFile(QStringLiteral("bin/Kestrune.!!!.exe")), launcher);
        QCOMPARE(QFileInfo(QStringLiteral("bin/Kestrune.!!!.exe")).permissions(),
            QFileInfo(QCoreApplication::applicationFilePath()).permissions());
    } else if (outcome == QLatin1String("fail")) {
        // Removed, reported by name, and the run ends as failed: nothing to swap in.
        QCOMPARE(log.filtered(QStringLiteral("error:")),
            QStringList { QStringLiteral("error:The new launcher bin\\Kestrune.!!!.exe does not match its "
                                         "checksum and was removed") });
        QCOMPARE(log.lines.mid(log.lines.size() - 2),
            (QStringList { QStringLiteral("total:1,2"), QStringLiteral("stopped") }));
        QCOMPARE(log.filtered(QStringLiteral("selfUpdate:")), QStringList());
        QCOMPARE(log.filtered(QStringLiteral("status:Application restart")), QStringList());
        QCOMPARE(filesBelow(game, QStringLiteral("*")), QStringList { runningName });
        QCOMPARE(readFile(runningName), QByteArray("the old launcher"));
    } else {
        // The run goes on with the next entry, whose pack the server does not have.
        QCOMPARE(log.filtered(QStringLiteral("total:")).first(), QStringLiteral("total:0,2"));
        QCOMPARE(log.filtered(QStringLiteral("status:Downloading")),
            QStringList { QStringLiteral("status:Downloading after.dat") });
        QCOMPARE(log.filtered(QStringLiteral("selfUpdate:")), QStringList());
        QVERIFY(!QFile::exists(QStringLiteral("bin/Kestrune.!!!.exe")));
    }
}

void TestUpdateRun::installedFileMustMatchItsSum_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("entryName");
    QTest::addColumn<QByteArray>("packed");
    const QByteArray wrong = "wrong content";
    QTest::newRow("wrong bytes under the right name")
        << QStringLiteral("system\\a.dat") << QStringLiteral("a.dat") << wrong;
    QTest::newRow("entry under another name")
        << QStringLiteral("system\\a.dat") << QStringLiteral("b.dat") << wrong;
    QTest::newRow("only entry refused by its name")
        << QStringLiteral("system\\a.dat") << QStringLiteral("../a.dat") << wrong;
    QTest::newRow("variant with wrong bytes")
        << QStringLiteral("system\\a.dat.ru") << QStringLiteral("a.dat.ru") << wrong;
    QTest::newRow("variant under another name")
        << QStringLiteral("system\\a.dat.ru") << QStringLiteral("other.dat") << wrong;
}

void TestUpdateRun::installedFileMustMatchItsSum()
{
    QFETCH(QString, path);
    QFETCH(QString, entryName);
    QFETCH(QByteArray, packed);
    const QString crc = VersionBuilder::checksumText(VersionBuilder::bytesChecksum("the listed content"));
    const QString packOnServer = root->filePath(QStringLiteral("www/v1/"))
        + QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')) + QLatin1Char('.') + crc
        + QStringLiteral(".pack");
    QVERIFY(QDir().mkpath(QFileInfo(packOnServer).path()));
    QVERIFY(PackBuilder::writeSingleFile(packOnServer, entryName, packed));
    QVERIFY(writeFile(QStringLiteral("system/a.dat"), "old"));
    QVERIFY(writeFile(QStringLiteral("system/never.dat"), "stays"));
    settings->setValue(QStringLiteral("Options/Language"), QStringLiteral("RU"));
    const QList<PatchEntry> list = { patchEntry(PatchEntry::StandardEntry, crc, path),
        patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral("system\\never.dat")) };

    PackServer packs;
    QVERIFY(packs.start(QStringLiteral("test"), root->filePath(QStringLiteral("www"))));
    UpdateFileController controller(nullptr);
    SignalLog log(&controller);
    QVERIFY(run(controller, log, list, Updater::QuickCheck, packs.url(QStringLiteral("/v1/"))));
    QCOMPARE(log.filtered(QStringLiteral("error:")),
        QStringList { QStringLiteral("error:system\\a.dat does not match its checksum after the update") });
    QCOMPARE(log.lines.mid(log.lines.size() - 2),
        (QStringList { QStringLiteral("total:1,2"), QStringLiteral("stopped") }));
    QCOMPARE(readFile(QStringLiteral("system/never.dat")), QByteArray("stays"));
    QCOMPARE(readFile(QStringLiteral("system/a.dat")), QByteArray("old"));
    QCOMPARE(filesBelow(game, QStringLiteral("*")),
        (QStringList { QStringLiteral("system/a.dat"), QStringLiteral("system/never.dat") }));

    // The next run fetches the pack again.
    const int requestsBefore = packs.requests().size();
    QVERIFY(run(controller, log, list, Updater::QuickCheck, packs.url(QStringLiteral("/v1/"))));
    QCOMPARE(log.lines.last(), QStringLiteral("stopped"));
    QVERIFY(
        packs.requests()
            .mid(requestsBefore)
            .contains(QStringLiteral("GET /v1/") + QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))
                + QLatin1Char('.') + crc + QStringLiteral(".pack")));
}

void TestUpdateRun::failedInstallKeepsThePlayersFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");
    const QString damaged = QStringLiteral("The pack of system\\two.dat is damaged (ZIP/UNZIP API error ");
    QTest::newRow("flipped deflate bytes") << QStringLiteral("flip") << damaged;
    QTest::newRow("directory states 10 bytes") << QStringLiteral("size") << damaged + QStringLiteral("-105)");
    QTest::newRow("wrong sum") << QStringLiteral(
        "sum") << QStringLiteral("system\\two.dat does not match its checksum after the update");
    QTest::newRow("stop mid-unpack") << QStringLiteral("stop") << QString();
    // Needs root for the mount: a 20 MiB disk, and a pack that inflates to 64 MiB.
    QTest::newRow("full disk") << QStringLiteral(
        "disk") << QStringLiteral("Not enough disk space for system\\two.dat (16 MiB must stay free)");
}

void TestUpdateRun::failedInstallKeepsThePlayersFile()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);
    std::unique_ptr<SmallDisk> disk;
    if (failure == QLatin1String("disk")) {
        disk = std::make_unique<SmallDisk>(game, 20 * 1024);
        if (!disk->isMounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + disk->errorText()));
        QVERIFY(QDir::setCurrent(game));
    }
    const QByteArray players = randomBytes(420, 12);
    QVERIFY(writeFile(QStringLiteral("system/two.dat"), players));
    const QByteArray listed = failure == QLatin1String("disk") ? QByteArray(64 * 1024 * 1024, '\0')
                                                               : compressibleBytes(4 * 262144);
    const QString crc = VersionBuilder::checksumText(VersionBuilder::bytesChecksum(listed));
    const QString packOnServer
        = root->filePath(QStringLiteral("www/v1/system/two.dat.")) + crc + QStringLiteral(".pack");
    QVERIFY(QDir().mkpath(QFileInfo(packOnServer).path()));
    QVERIFY(PackBuilder::writeSingleFile(
        packOnServer, QStringLiteral("two.dat"), failure == QLatin1String("sum") ? "wrong" : listed));
    QByteArray pack = readFile(packOnServer);
    if (failure == QLatin1String("flip")) {
        for (int i = 200; i < 216; ++i)
            pack[i] = static_cast<char>(~pack[i]);
    } else if (failure == QLatin1String("size")) {
        const QByteArray ten("\x0a\0\0\0", 4);
        pack.replace(22, 4, ten);
        pack.replace(pack.indexOf(QByteArray("PK\x01\x02", 4)) + 24, 4, ten);
    }
    QVERIFY(writeFile(packOnServer, pack));
    const QList<PatchEntry> list
        = { patchEntry(PatchEntry::StandardEntry, crc, QStringLiteral("system\\two.dat")),
              patchEntry(PatchEntry::StandardEntry, QStringLiteral("1"), QStringLiteral("never.dat")) };

    PackServer packs;
    QVERIFY(packs.start(QStringLiteral("test"), root->filePath(QStringLiteral("www"))));
    // In this thread, so that the stop lands while the entry is being unpacked.
    Worker worker;
    SignalLog log(&worker);
    bool unpacking = false;
    connect(&worker, &Worker::statusChanged, &worker,
        [&unpacking](const QString& status) { unpacking = status.startsWith(QLatin1String("Unpacking")); });
    connect(&worker, &Worker::progressFileChanged, &worker, [&](qlonglong done) {
        if (failure == QLatin1String("stop") && unpacking && done > 0)
            worker.stopAnyWork();
    });
    QVERIFY(
        !worker.updateFiles(packs.url(QStringLiteral("/v1/")), list, Updater::QuickCheck, settings.get()));

    if (error.isEmpty()) {
        QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList());
        QCOMPARE(log.lines.mid(log.lines.size() - 3),
            (QStringList { QStringLiteral("total:1,2"), QStringLiteral("status:Update stopped!"),
                QStringLiteral("stopped") }));
        // One block unpacked, and no more.
        QCOMPARE(log.filtered(QStringLiteral("file:")).filter(QStringLiteral(",1048576")),
            (QStringList { QStringLiteral("file:0,1048576"), QStringLiteral("file:262144,1048576") }));
    } else {
        const QStringList errors = log.filtered(QStringLiteral("error:"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("error:") + error), qPrintable(errors.first()));
        QCOMPARE(log.lines.mid(log.lines.size() - 2),
            (QStringList { QStringLiteral("total:1,2"), QStringLiteral("stopped") }));
    }
    QCOMPARE(readFile(QStringLiteral("system/two.dat")), players);
    // Neither the pack nor the staging file stays to keep the disk full.
    QCOMPARE(filesBelow(game, QStringLiteral("*")), QStringList { QStringLiteral("system/two.dat") });
    QCOMPARE(packs.requests().filter(QStringLiteral("never.dat")), QStringList());
}

void TestUpdateRun::leftoversOfAKilledRunAreRemoved_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("packLeft");
    QTest::addColumn<bool>("stagingLeft");
    QTest::addColumn<QStringList>("requests");
    // Killed after the rename, before the pack was removed.
    QTest::newRow("pack beside the installed file") << true << true << false << QStringList();
    // Killed after the unpack, before the rename; the list now names what is on disk already.
    QTest::newRow("staging file beside the installed file") << true << false << true << QStringList();
    // Killed while unpacking: the complete pack is used again and the staging file replaced.
    QTest::newRow("staging file of a file that needs work")
        << false << true << true << QStringList { QStringLiteral("HEAD") };
}

void TestUpdateRun::leftoversOfAKilledRunAreRemoved()
{
    QFETCH(bool, installed);
    QFETCH(bool, packLeft);
    QFETCH(bool, stagingLeft);
    QFETCH(QStringList, requests);
    const QByteArray content = randomBytes(300000, 5);
    const QString crc = VersionBuilder::checksumText(VersionBuilder::bytesChecksum(content));
    const QString packName = QStringLiteral("system/big.dat.") + crc + QStringLiteral(".pack");
    QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("www/v1/system"))));
    QVERIFY(PackBuilder::writeSingleFile(
        root->filePath(QStringLiteral("www/v1/")) + packName, QStringLiteral("big.dat"), content));
    QVERIFY(writeFile(QStringLiteral("system/big.dat"), installed ? content : QByteArray("old")));
    if (packLeft)
        QVERIFY(QFile::copy(root->filePath(QStringLiteral("www/v1/")) + packName, packName));
    if (stagingLeft)
        QVERIFY(writeFile(
            QStringLiteral("system/big.dat.") + crc + QStringLiteral(".new"), content.left(100000)));

    PackServer packs;
    QVERIFY(packs.start(QStringLiteral("test"), root->filePath(QStringLiteral("www"))));
    UpdateFileController controller(nullptr);
    SignalLog log(&controller);
    QVERIFY(run(controller, log,
        { patchEntry(PatchEntry::StandardEntry, crc, QStringLiteral("system\\big.dat")) },
        Updater::QuickCheck, packs.url(QStringLiteral("/v1/"))));
    QCOMPARE(log.lines.last(), QStringLiteral("finished"));
    QStringList methods;
    for (const QString& request : packs.requests())
        methods << request.section(QLatin1Char(' '), 0, 0);
    QCOMPARE(methods, requests);
    QCOMPARE(readFile(QStringLiteral("system/big.dat")), content);
    QCOMPARE(filesBelow(game, QStringLiteral("*")), QStringList { QStringLiteral("system/big.dat") });
}

void TestUpdateRun::sumFieldCannotLeaveTheGameFolder()
{
    // Two levels deeper, so that the escape would still land inside the temporary folder.
    game = root->filePath(QStringLiteral("a/b/game"));
    QVERIFY(QDir().mkpath(game + QStringLiteral("/system")));
    QVERIFY(QDir::setCurrent(game));
    QVERIFY(writeFile(QStringLiteral("system/system.cfg"), "the player's"));
    // Where the escaping pack path points, on the server and on disk.
    QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("www/outside"))));
    QVERIFY(PackBuilder::writeSingleFile(
        root->filePath(QStringLiteral("www/outside/y.pack")), QStringLiteral("y"), "escaped"));
    const QList<PatchEntry> list = {
        patchEntry(PatchEntry::StandardEntry, QStringLiteral("x\\..\\..\\..\\..\\outside\\y"),
            QStringLiteral("system\\system.cfg")),
        patchEntry(PatchEntry::FullCheckEntry, QStringLiteral("1/../../../../outside/y"),
            QStringLiteral("system\\system.cfg")),
    };

    PackServer packs;
    QVERIFY(packs.start(QStringLiteral("test"), root->filePath(QStringLiteral("www"))));
    UpdateFileController controller(nullptr);
    SignalLog log(&controller);
    QVERIFY(run(controller, log, list, Updater::FullCheck, packs.url(QStringLiteral("/v1/"))));
    QCOMPARE(log.lines.last(), QStringLiteral("finished"));
    QCOMPARE(packs.requests(), QStringList());
    QCOMPARE(filesBelow(root->filePath(QStringLiteral("a")), QStringLiteral("*")),
        QStringList { QStringLiteral("b/game/system/system.cfg") });
    QVERIFY(!QDir(root->filePath(QStringLiteral("a/outside"))).exists());
    QCOMPARE(readFile(QStringLiteral("system/system.cfg")), QByteArray("the player's"));
}

void TestUpdateRun::runFailuresEndTheRun_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("pack cannot be deleted") << QStringLiteral("pack");
    QTest::newRow("variant cannot replace its target") << QStringLiteral("variant");
    QTest::newRow("backup folder is a file") << QStringLiteral("backupRename");
    QTest::newRow("old backup cannot be removed") << QStringLiteral("backupRemove");
}

void TestUpdateRun::runFailuresEndTheRun()
{
    QFETCH(QString, failure);
    const QByteArray content = "content";
    const QString crc = VersionBuilder::checksumText(VersionBuilder::bytesChecksum(content));
    const QString oldSum = VersionBuilder::checksumText(VersionBuilder::bytesChecksum("old"));
    QList<PatchEntry> list;
    QString failingFile;
    QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("www/v1/system"))));
    QVERIFY(QDir().mkpath(QStringLiteral("system")));

    if (failure == QLatin1String("pack")) {
        // A complete pack from an earlier run, which an immutable flag keeps from removal.
        const QString packName = QStringLiteral("system/a.dat.") + crc + QStringLiteral(".pack");
        QVERIFY(PackBuilder::writeSingleFile(
            root->filePath(QStringLiteral("www/v1/")) + packName, QStringLiteral("a.dat"), content));
        QVERIFY(QFile::copy(root->filePath(QStringLiteral("www/v1/")) + packName, packName));
        if (!runTool(QStringLiteral("chattr"), { QStringLiteral("+i"), packName }))
            QSKIP("this file system or user cannot mark a file immutable");
        list << patchEntry(PatchEntry::StandardEntry, crc, QStringLiteral("system\\a.dat"));
        failingFile = packName;
    } else if (failure == QLatin1String("variant")) {
        QVERIFY(PackBuilder::writeSingleFile(
            root->filePath(QStringLiteral("www/v1/system/a.dat.ru.")) + crc + QStringLiteral(".pack"),
            QStringLiteral("a.dat.ru"), content));
        settings->setValue(QStringLiteral("Options/Language"), QStringLiteral("RU"));
        QVERIFY(writeFile(QStringLiteral("system/a.dat"), "old"));
        if (!runTool(QStringLiteral("chattr"), { QStringLiteral("+i"), QStringLiteral("system/a.dat") }))
            QSKIP("this file system or user cannot mark a file immutable");
        list << patchEntry(PatchEntry::StandardEntry, crc, QStringLiteral("system\\a.dat.ru"));
        failingFile = QStringLiteral("system/a.dat");
    } else if (failure == QLatin1String("backupRename")) {
        QVERIFY(writeFile(QStringLiteral("system/old.dat"), "old"));
        QVERIFY(writeFile(QStringLiteral("__TMP__"), "a file where the folder belongs"));
        list << patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral("system\\old.dat"));
        failingFile = QStringLiteral("system/old.dat");
    } else {
        QVERIFY(writeFile(QStringLiteral("system/old.dat"), "old"));
        QVERIFY(writeFile(
            QStringLiteral("__TMP__/old.dat.") + oldSum + QStringLiteral("/inside"), "a folder in the way"));
        list << patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral("system\\old.dat"));
        failingFile = QStringLiteral("__TMP__/old.dat.") + oldSum;
    }
    list << patchEntry(PatchEntry::DeleteEntry, QString(), QStringLiteral("system\\never.dat"));
    QVERIFY(writeFile(QStringLiteral("system/never.dat"), "stays"));

    PackServer packs;
    QVERIFY(packs.start(QStringLiteral("test"), root->filePath(QStringLiteral("www"))));
    UpdateFileController controller(nullptr);
    SignalLog log(&controller);
    const bool ended = run(controller, log, list, Updater::QuickCheck, packs.url(QStringLiteral("/v1/")));
    if (failure == QLatin1String("pack") || failure == QLatin1String("variant"))
        runTool(QStringLiteral("chattr"), { QStringLiteral("-i"), failingFile });
    QVERIFY(ended);

    const QStringList errors = log.filtered(QStringLiteral("error:"));
    QCOMPARE(errors.size(), 1);
    // Named the launcher's way, followed by the file's own error text.
    const QString named = QStringLiteral("error:")
        + QString(failingFile).replace(QLatin1Char('/'), QLatin1Char('\\')) + QStringLiteral(": ");
    QVERIFY2(
        errors.first().startsWith(named) && errors.first().size() > named.size(), qPrintable(errors.first()));
    QCOMPARE(log.lines.mid(log.lines.size() - 2),
        (QStringList { QStringLiteral("total:1,2"), QStringLiteral("stopped") }));
    QCOMPARE(log.filtered(QStringLiteral("status:Update stopped!")), QStringList());
    QCOMPARE(readFile(QStringLiteral("system/never.dat")), QByteArray("stays"));
    if (failure.startsWith(QLatin1String("backup")))
        QCOMPARE(readFile(QStringLiteral("system/old.dat")), QByteArray("old"));
    if (failure == QLatin1String("variant")) {
        // The player's file stays, and the staging file goes.
        QCOMPARE(readFile(QStringLiteral("system/a.dat")), QByteArray("old"));
        QCOMPARE(filesBelow(game, QStringLiteral("*")),
            (QStringList { QStringLiteral("system/a.dat"), QStringLiteral("system/never.dat") }));
    }
    if (failure == QLatin1String("pack"))
        QCOMPARE(readFile(QStringLiteral("system/a.dat")), content);
    QVERIFY(QFileInfo::exists(failingFile));
}

QTEST_GUILESS_MAIN(TestUpdateRun)
#include "tst_updaterun.moc"
