#include "FlowFixture.h"
#include "MainWindow.h"
#include "MessageBoxCloser.h"
#include "OwnNetwork.h"
#include "StandInGameClient.h"
#include "UpdateService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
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
    void failedSwapKeepsALauncher_data();
    void failedSwapKeepsALauncher();

private:
    /// A game folder "game" below `root` with the flow launcher as "Kestrune" and its settings.
    bool prepareGame(const QString& root, const QMap<QString, QVariant>& settings);
    /// Starts game/Kestrune through a path relative to `root`, with the service's arguments.
    void startLauncher(QProcess& launcher, const QString& root);
    bool publishVersion(const QString& name, const QString& file, const QByteArray& content,
        QFile::Permissions permissions);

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
    if (!QDir().mkpath(game) || !QFile::copy(QStringLiteral(FLOW_LAUNCHER_PATH), game + QStringLiteral("/Kestrune")))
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

bool TestLauncherRun::publishVersion(const QString& name, const QString& file, const QByteArray& content,
    QFile::Permissions permissions)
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
    QVERIFY(publishVersion(version, QStringLiteral("Kestrune.!!!.exe"), newLauncher,
        QFile::ReadOwner | QFile::WriteOwner));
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
    const QStringList oldArguments = QStringList { QStringLiteral("game/Kestrune") } + service.launcherArguments();
    if (!realLauncher) {
        QTRY_VERIFY_WITH_TIMEOUT(StandInGameClient::readRecord(game + QStringLiteral("/vorta.record")).started, 10000);
        const auto record = StandInGameClient::readRecord(game + QStringLiteral("/vorta.record"));
        QCOMPARE(record.arguments, oldArguments);
        QCOMPARE(fileContent(executable + QStringLiteral(".old")), fileContent(QStringLiteral(FLOW_LAUNCHER_PATH)));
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

void TestLauncherRun::failedSwapKeepsALauncher_data()
{
    QTest::addColumn<bool>("newLauncherPresent");
    QTest::addColumn<bool>("oldCopyStuck");

    QTest::newRow("new launcher missing") << false << false;
    QTest::newRow("old copy cannot be removed") << true << true;
}

void TestLauncherRun::failedSwapKeepsALauncher()
{
    QFETCH(bool, newLauncherPresent);
    QFETCH(bool, oldCopyStuck);

    service.publishOptions({ QStringLiteral("Main") });
    FlowFixture flow;
    QVERIFY(flow.startWindow({ { QStringLiteral("GameVersion"), QStringLiteral("Main") } }));
    const QString executable = flow.gamePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    const QByteArray launcherBytes = fileContent(QStringLiteral(KESTRUNE_PATH));
    QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_PATH), executable));
    const QFile::Permissions permissions = QFile::permissions(executable);
    if (newLauncherPresent)
        QVERIFY(writeFile(flow.gamePath(QStringLiteral("next.!!!.exe")), "new launcher"));
    if (oldCopyStuck)
        QVERIFY(writeFile(executable + QStringLiteral(".old/busy"), "in use"));

    MessageBoxCloser messageBoxes;
    QSignalSpy restarts(flow.window(), &MainWindow::aboutToRestart);
    QMetaObject::invokeMethod(flow.window(), "selfUpdate", Q_ARG(QString, QStringLiteral(".\\next.!!!.exe")));

    QCOMPARE(messageBoxes.texts(), QStringList { QStringLiteral("Application restart is required!") });
    QCOMPARE(fileContent(executable), launcherBytes);
    QCOMPARE(QFile::permissions(executable), permissions);
    QCOMPARE(QFile::exists(flow.gamePath(QStringLiteral("next.!!!.exe"))), newLauncherPresent);
    QVERIFY2(flow.status().contains(QStringLiteral(" Error (")), qPrintable(flow.status()));
    QVERIFY(flow.window()->isVisible());
    // The launcher stays, and so does its hold on the game folder.
    QCOMPARE(restarts.count(), 0);
}

int main(int argc, char** argv)
{
    ownNetwork = enterOwnNetwork();
    QApplication app(argc, argv);
    TestLauncherRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launcherrun.moc"
