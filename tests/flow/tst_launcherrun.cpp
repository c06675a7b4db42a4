#include "FlowFixture.h"
#include "LauncherSwap.h"
#include "MainWindow.h"
#include "MessageBoxCloser.h"
#include "OwnNetwork.h"
#include "SmallDisk.h"
#include "StandInGameClient.h"
#include "UpdateService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int runTimeoutMs = 60000;

bool ownNetwork = false;

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

/// The process (a descendant of this one) whose executable is `program`; 0 when none runs.
pid_t processRunning(const QString& program)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&isPid));
        if (isPid && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == program)
            return pid;
    }
    return 0;
}

QStringList commandLine(pid_t pid)
{
    QByteArray raw = fileContent(QStringLiteral("/proc/%1/cmdline").arg(pid));
    raw.chop(1);
    QStringList arguments;
    for (const QByteArray& argument : raw.split('\0'))
        arguments << QString::fromLocal8Bit(argument);
    return arguments;
}

/// A folder made read-only for the life of the object (a read-only bind mount on itself), as a
/// write-protected disk or a read-only remount would leave it. Mounting needs root.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString& folder)
        : m_folder(QFile::encodeName(folder))
    {
        m_mounted = mount(m_folder.constData(), m_folder.constData(), nullptr, MS_BIND, nullptr) == 0;
        m_readOnly = m_mounted
            && mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            umount2(m_folder.constData(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool isReadOnly() const { return m_readOnly; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    bool m_readOnly = false;
};

/// Gives `file` more hard links (in `folder`) until the file system refuses one; false when it
/// takes none or has no limit within reach.
bool linkToTheLimit(const QString& file, const QString& folder)
{
    const QByteArray target = QFile::encodeName(file);
    for (int i = 0; i < 70000; ++i) {
        if (link(target.constData(), QFile::encodeName(folder + QStringLiteral("/%1").arg(i)).constData())
            != 0)
            return errno == EMLINK;
    }
    return false;
}

/// Fills the disk of `folder` to the last block with a file that SmallDisk::makeRoom() removes.
bool fillDisk(const QString& folder)
{
    QFile ballast(folder + QStringLiteral("/ballast"));
    if (!ballast.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    for (const int chunk : { 1 << 20, 4096, 1 }) {
        const QByteArray bytes(chunk, 'x');
        while (ballast.write(bytes) == chunk) { }
    }
    return QStorageInfo(folder).bytesAvailable() == 0;
}

/// Ends a launcher that this test started (it is this process's child through the subreaper).
void endProcess(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        QTest::qWait(50);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

/// Whole launcher processes: an unattended update ending in the game start, and the
/// replacement of the launcher by the one that the patch list carries.
class TestLauncherRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unattendedUpdateStartsTheGameAndExits();
    void newLauncherReplacesTheOld_data();
    void newLauncherReplacesTheOld();
    void interruptedSwapLeavesARunnableLauncher_data();
    void interruptedSwapLeavesARunnableLauncher();
    void failedSwapKeepsALauncher_data();
    void failedSwapKeepsALauncher();

private:
    /// A game folder "game" below `root` with the flow launcher as "Kestrune" and its settings.
    bool prepareGame(const QString& root, const QMap<QString, QVariant>& settings);
    /// Starts game/Kestrune through a path relative to `root`, with the service's arguments.
    void startLauncher(QProcess& launcher, const QString& root);
    bool publishVersion(
        const QString& name, const QString& file, const QByteArray& content, QFile::Permissions permissions);

    UpdateService service;
    QTemporaryDir sources;
};

void TestLauncherRun::initTestCase()
{
    // Adopt the orphans that a restarting launcher leaves, so the test can end them.
    QVERIFY(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    QVERIFY(sources.isValid());
    QVERIFY(service.start());
    service.useInThisProcess();
}

bool TestLauncherRun::prepareGame(const QString& root, const QMap<QString, QVariant>& settings)
{
    const QString game = root + QStringLiteral("/game");
    if (!QDir().mkpath(game)
        || !QFile::copy(QStringLiteral(FLOW_LAUNCHER_PATH), game + QStringLiteral("/Kestrune")))
        return false;
    QSettings ini(game + QStringLiteral("/Kestrune.ini"), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Options"));
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        ini.setValue(it.key(), it.value());
    ini.endGroup();
    ini.sync();
    return ini.status() == QSettings::NoError;
}

void TestLauncherRun::startLauncher(QProcess& launcher, const QString& root)
{
    launcher.setWorkingDirectory(root);
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    launcher.start(QStringLiteral("game/Kestrune"), service.launcherArguments());
}

bool TestLauncherRun::publishVersion(
    const QString& name, const QString& file, const QByteArray& content, QFile::Permissions permissions)
{
    const QString path = sources.path() + QLatin1Char('/') + name + QLatin1Char('/') + file;
    if (!writeFile(path, content) || !QFile::setPermissions(path, permissions))
        return false;
    service.publishOptions({ name });
    return service.publishVersion(name, sources.path() + QLatin1Char('/') + name);
}

void TestLauncherRun::unattendedUpdateStartsTheGameAndExits()
{
    const QByteArray content = "the new game data";
    QVERIFY(publishVersion(QStringLiteral("Auto"), QStringLiteral("system/a.dat"), content,
        QFile::ReadOwner | QFile::WriteOwner));
    QTemporaryDir root;
    QVERIFY(prepareGame(root.path(),
        { { QStringLiteral("GameVersion"), QStringLiteral("Auto") }, { QStringLiteral("AutoUpdate"), 1 },
            { QStringLiteral("AutoRun"), 1 }, { QStringLiteral("Language"), QStringLiteral("EN") } }));
    const QString game = root.path() + QStringLiteral("/game");
    QVERIFY(StandInGameClient::install(game, 2));

    QProcess launcher;
    startLauncher(launcher, root.path());
    QVERIFY(launcher.waitForFinished(runTimeoutMs));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    QCOMPARE(fileContent(game + QStringLiteral("/system/a.dat")), content);
    QTRY_VERIFY_WITH_TIMEOUT(StandInGameClient::read(game).started, 10000);
    const StandInGameClient::Record record = StandInGameClient::read(game);
    QCOMPARE(record.arguments, QStringList { QStringLiteral("updated=1") });
    QCOMPARE(record.workingFolder, QDir(game + QStringLiteral("/system")).canonicalPath());
    // The game runs on after the launcher has gone.
    QTRY_VERIFY_WITH_TIMEOUT(StandInGameClient::read(game).ended, 10000);
}

void TestLauncherRun::newLauncherReplacesTheOld_data()
{
    QTest::addColumn<bool>("realLauncher");

    QTest::newRow("recording launcher") << false;
    QTest::newRow("built launcher") << true;
}

void TestLauncherRun::newLauncherReplacesTheOld()
{
    QFETCH(bool, realLauncher);
    if (realLauncher && !ownNetwork)
        QSKIP("no network namespace here: the built launcher would ask the real DNS for its mirrors");

    // The recording launcher first notes whether the old one still held the game folder when it
    // started it.
    const QByteArray shebang = "#!/bin/sh\n";
    const QByteArray newLauncher = realLauncher ? fileContent(QStringLiteral(KESTRUNE_PATH))
                                                : shebang
            + "if [ -e \"$(dirname \"$0\")/Kestrune.lock\" ]; then echo held; else echo free; fi"
              " > \"$(dirname \"$0\")/lock-at-restart\"\n"
            + StandInGameClient::scriptText().mid(shebang.size());
    QVERIFY(!newLauncher.isEmpty());
    const QString version = realLauncher ? QStringLiteral("SelfBuilt") : QStringLiteral("SelfScript");
    // Packed without the execute bits: the new launcher takes those of the executable.
    QVERIFY(publishVersion(
        version, QStringLiteral("Kestrune.!!!.exe"), newLauncher, QFile::ReadOwner | QFile::WriteOwner));
    QTemporaryDir root;
    QVERIFY(prepareGame(root.path(),
        { { QStringLiteral("GameVersion"), version }, { QStringLiteral("AutoUpdate"), 1 },
            { QStringLiteral("SelfUpdate"), 1 }, { QStringLiteral("Language"), QStringLiteral("EN") } }));
    const QString game = QDir(root.path() + QStringLiteral("/game")).canonicalPath();
    const QString executable = game + QStringLiteral("/Kestrune");
    const QFile::Permissions permissions = QFile::permissions(executable);

    QProcess launcher;
    startLauncher(launcher, root.path());
    QVERIFY(launcher.waitForFinished(runTimeoutMs));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    // The new launcher has the executable's name and permissions and is started with the
    // whole argument list of the old one (its program path first).
    QCOMPARE(fileContent(executable), newLauncher);
    QCOMPARE(QFile::permissions(executable), permissions);
    const QStringList oldArguments
        = QStringList { QStringLiteral("game/Kestrune") } + service.launcherArguments();
    if (!realLauncher) {
        QTRY_VERIFY_WITH_TIMEOUT(
            StandInGameClient::readRecord(game + QStringLiteral("/vorta.record")).started, 10000);
        const auto record = StandInGameClient::readRecord(game + QStringLiteral("/vorta.record"));
        QCOMPARE(record.arguments, oldArguments);
        QCOMPARE(fileContent(executable + QStringLiteral(".old")),
            fileContent(QStringLiteral(FLOW_LAUNCHER_PATH)));
        QVERIFY(QFile::exists(executable + QStringLiteral(".old")));
        QCOMPARE(fileContent(game + QStringLiteral("/lock-at-restart")), QByteArray("free\n"));
        return;
    }

    pid_t restarted = 0;
    QTRY_VERIFY_WITH_TIMEOUT((restarted = processRunning(executable)) != 0, 10000);
    const QStringList restartArguments = commandLine(restarted);
    // At its start the new launcher removes the old copy and the leftover new launcher.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(executable + QStringLiteral(".old")), 20000);
    QVERIFY(!QFile::exists(game + QStringLiteral("/Kestrune.!!!.exe")));
    endProcess(restarted);
    QCOMPARE(restartArguments.mid(1), oldArguments);
}

namespace {

enum class SwapFolder { Plain, FullDisk, AtLinkLimit };

} // namespace

Q_DECLARE_METATYPE(SwapFolder)

void TestLauncherRun::interruptedSwapLeavesARunnableLauncher_data()
{
    QTest::addColumn<int>("stopAfter");
    QTest::addColumn<SwapFolder>("folder");
    QTest::addColumn<bool>("newLauncherNamed");

    const int wholeSwap = -1;
    QTest::newRow("after the old copy is removed")
        << int(LauncherSwap::Step::OldCopyRemoved) << SwapFolder::Plain << false;
    QTest::newRow("after the old copy is kept")
        << int(LauncherSwap::Step::OldCopyKept) << SwapFolder::Plain << false;
    QTest::newRow("after the new launcher is on disk")
        << int(LauncherSwap::Step::NewLauncherOnDisk) << SwapFolder::Plain << false;
    QTest::newRow("after the new launcher has the name")
        << int(LauncherSwap::Step::NewLauncherNamed) << SwapFolder::Plain << true;
    QTest::newRow("whole swap") << wholeSwap << SwapFolder::Plain << true;
    // The old copy is a second name for the running executable: it takes no room.
    QTest::newRow("whole swap on a full disk") << wholeSwap << SwapFolder::FullDisk << true;
    QTest::newRow("whole swap, executable at its link limit: kept as a copy")
        << wholeSwap << SwapFolder::AtLinkLimit << true;
}

void TestLauncherRun::interruptedSwapLeavesARunnableLauncher()
{
    QFETCH(int, stopAfter);
    QFETCH(SwapFolder, folder);
    QFETCH(bool, newLauncherNamed);

    // Packed without the execute bits, as in the update: the swap gives it the executable's.
    const QByteArray newLauncher = StandInGameClient::scriptText();
    QVERIFY(publishVersion(QStringLiteral("SelfSwap"), QStringLiteral("Kestrune.!!!.exe"), newLauncher,
        QFile::ReadOwner | QFile::WriteOwner));
    QTemporaryDir root;
    const QString game = root.path() + QStringLiteral("/game");
    std::unique_ptr<SmallDisk> disk;
    if (folder == SwapFolder::FullDisk) {
        disk = std::make_unique<SmallDisk>(game, 48 * 1024);
        if (!disk->isMounted())
            QSKIP(qPrintable(QStringLiteral("no small disk here: ") + disk->errorText()));
    }
    QVERIFY(prepareGame(root.path(),
        { { QStringLiteral("GameVersion"), QStringLiteral("SelfSwap") }, { QStringLiteral("AutoUpdate"), 1 },
            { QStringLiteral("SelfUpdate"), 1 }, { QStringLiteral("Language"), QStringLiteral("EN") } }));
    const QString executable = game + QStringLiteral("/Kestrune");
    const QByteArray oldLauncher = fileContent(executable);
    const QFile::Permissions permissions = QFile::permissions(executable);
    // What the old launcher's run leaves for the swap: the new launcher unpacked beside it, and
    // the old copy of an earlier replacement.
    QVERIFY(writeFile(game + QStringLiteral("/Kestrune.!!!.exe"), newLauncher));
    QVERIFY(QFile::setPermissions(
        game + QStringLiteral("/Kestrune.!!!.exe"), QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(writeFile(game + QStringLiteral("/Kestrune.old"), "an earlier launcher"));
    QTemporaryDir links(root.path() + QStringLiteral("/links-XXXXXX"));
    if (folder == SwapFolder::AtLinkLimit && !linkToTheLimit(executable, links.path()))
        QSKIP("this file system has no link limit within reach");
    if (folder == SwapFolder::FullDisk)
        QVERIFY(fillDisk(game));

    LauncherSwap swap(executable, game + QStringLiteral("/Kestrune.!!!.exe"));
    if (stopAfter >= 0)
        swap.stopAfter(LauncherSwap::Step(stopAfter));
    QVERIFY2(swap.run(), qPrintable(swap.errorString()));

    // A whole launcher with the executable's permissions under its name.
    QCOMPARE(fileContent(executable), newLauncherNamed ? newLauncher : oldLauncher);
    QCOMPARE(QFile::permissions(executable), permissions);
    if (stopAfter < 0)
        QCOMPARE(fileContent(game + QStringLiteral("/Kestrune.old")), oldLauncher);

    // A start completes: the old launcher fetches the new one again, swaps and restarts it;
    // a new launcher already in place is simply started.
    if (disk)
        QVERIFY(disk->makeRoom());
    QProcess launcher;
    startLauncher(launcher, root.path());
    QVERIFY(launcher.waitForFinished(runTimeoutMs));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        StandInGameClient::readRecord(game + QStringLiteral("/vorta.record")).started, 10000);
    const QStringList programAndArguments
        = QStringList { QStringLiteral("game/Kestrune") } + service.launcherArguments();
    QCOMPARE(StandInGameClient::readRecord(game + QStringLiteral("/vorta.record")).arguments,
        newLauncherNamed ? service.launcherArguments() : programAndArguments);
    QCOMPARE(fileContent(executable), newLauncher);
    QCOMPARE(QFile::permissions(executable), permissions);
}

void TestLauncherRun::failedSwapKeepsALauncher_data()
{
    QTest::addColumn<bool>("newLauncherPresent");
    QTest::addColumn<bool>("oldCopyStuck");
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<QString>("error");

    QTest::newRow("new launcher missing")
        << false << false << false << QStringLiteral("No such file or directory");
    QTest::newRow("old copy cannot be removed") << true << true << false << QStringLiteral("File exists");
    QTest::newRow("read-only folder") << true << false << true << QStringLiteral("Read-only file system");
}

void TestLauncherRun::failedSwapKeepsALauncher()
{
    QFETCH(bool, newLauncherPresent);
    QFETCH(bool, oldCopyStuck);
    QFETCH(bool, readOnlyFolder);
    QFETCH(QString, error);

    service.publishOptions({ QStringLiteral("Main") });
    FlowFixture flow;
    QVERIFY(flow.startWindow({ { QStringLiteral("GameVersion"), QStringLiteral("Main") } }));
    const QString executable = flow.gamePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    const QByteArray launcherBytes = fileContent(QStringLiteral(KESTRUNE_PATH));
    QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_PATH), executable));
    if (newLauncherPresent)
        QVERIFY(writeFile(flow.gamePath(QStringLiteral("next.!!!.exe")), "new launcher"));
    if (oldCopyStuck)
        QVERIFY(writeFile(executable + QStringLiteral(".old/busy"), "in use"));
    const QDir game(flow.gamePath(QString()), QFileInfo(executable).fileName() + QStringLiteral("*;next*"));
    const QStringList filesBefore = game.entryList();
    std::unique_ptr<ReadOnlyFolder> readOnly;
    if (readOnlyFolder) {
        readOnly = std::make_unique<ReadOnlyFolder>(flow.gamePath(QString()));
        if (!readOnly->isReadOnly())
            QSKIP("cannot make the folder read-only here (a bind mount needs root)");
        // The window's relative paths now go through the read-only mount.
        QVERIFY(QDir::setCurrent(flow.gamePath(QString())));
    }
    const QFile::Permissions permissions = QFile::permissions(executable);

    MessageBoxCloser messageBoxes;
    QSignalSpy restarts(flow.window(), &MainWindow::aboutToRestart);
    QMetaObject::invokeMethod(flow.window(), "selfUpdate", Q_ARG(QString, QStringLiteral(".\\next.!!!.exe")));

    QCOMPARE(messageBoxes.texts(), QStringList { QStringLiteral("Application restart is required!") });
    QCOMPARE(fileContent(executable), launcherBytes);
    QCOMPARE(QFile::permissions(executable), permissions);
    QCOMPARE(QFile::exists(flow.gamePath(QStringLiteral("next.!!!.exe"))), newLauncherPresent);
    QVERIFY2(flow.status().contains(QStringLiteral(" Error (") + error), qPrintable(flow.status()));
    QVERIFY(flow.window()->isVisible());
    // The launcher stays, and so does its hold on the game folder.
    QCOMPARE(restarts.count(), 0);
    QCOMPARE(game.entryList(), filesBefore);
}

int main(int argc, char** argv)
{
    ownNetwork = enterOwnNetwork();
    QApplication app(argc, argv);
    TestLauncherRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launcherrun.moc"
