// A patch list carrying a new launcher: the running launcher fetches it, asks the user to
// acknowledge the restart, swaps the executables and restarts; the new launcher finishes the
// update and starts the game. A launcher killed in the middle of the swap leaves one that the
// next start completes the update with.
#include "E2eGameFolder.h"
#include "E2eService.h"
#include "GameFolderCheck.h"
#include "ServerProcess.h"
#include "VersionBuilder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

// Each wait well within the test's own time limit, so that a failure says what it saw.
const int launcherRunMs = 60000;
const int toolWaitMs = 5000;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(toolWaitMs)) {
        tool.kill();
        tool.waitForFinished(toolWaitMs);
        return QString();
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

/// The small visible windows of the launcher `pid`: its restart message box (the main window is
/// 800 pixels wide).
QStringList smallWindowsOf(qint64 pid)
{
    QStringList small;
    const QStringList windows = xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(pid) })
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& window : windows) {
        const QString geometry
            = xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window });
        const int at = geometry.indexOf(QLatin1String("WIDTH="));
        if (at >= 0 && geometry.mid(at + 6).section(QLatin1Char('\n'), 0, 0).toInt() < 700)
            small << window;
    }
    return small;
}

/// Answers the launcher's restart box with Return until the launcher has ended, for at most
/// `timeoutMs` of the clock (each try costs tool runs, so a count of tries bounds nothing).
/// Without a window manager the box gets the focus explicitly; the key goes to the box itself,
/// and on a later try also through the keyboard (some windows ignore keys sent to them).
/// `log` collects what was seen, for the failure message.
bool acknowledgeRestart(E2eGameFolder& game, int timeoutMs, QString* log)
{
    const qint64 pid = game.processId();
    QElapsedTimer clock;
    clock.start();
    int tries = 0;
    while (game.isRunning() && clock.elapsed() < timeoutMs) {
        const QStringList boxes = smallWindowsOf(pid);
        for (const QString& box : boxes) {
            xdotool({ QStringLiteral("windowfocus"), box });
            if (tries % 2 == 0)
                xdotool({ QStringLiteral("key"), QStringLiteral("--window"), box, QStringLiteral("Return") });
            else
                xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
        }
        if (!boxes.isEmpty()) {
            ++tries;
            *log = QStringLiteral("Return pressed %1 times in the window(s) %2\n")
                       .arg(tries)
                       .arg(boxes.join(QLatin1Char(' ')));
        }
        game.waitForExit(500);
    }
    return !game.isRunning();
}

/// Holds a launcher under gdb and kills it (SIGKILL) as it enters the rename that gives the
/// executable's name to another file: the instant of the swap at which a crash or a power loss
/// does the most harm.
class KillAtExecutableRename
{
public:
    /// False when gdb could not attach to `pid` in time.
    bool arm(qint64 pid)
    {
        // At a syscall stop the new name is the second argument of rename (82), the fourth of
        // renameat and renameat2.
        const QString newNameIsTheExecutable = QStringLiteral(
            "condition 1 $_regex((char*)($orig_rax == 82 ? $rsi : $r10), \"(.*/)?Kestrune$\")");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DEBUGINFOD_URLS"));
        m_gdb.setProcessEnvironment(environment);
        m_gdb.setProcessChannelMode(QProcess::MergedChannels);
        m_gdb.start(QStringLiteral("gdb"),
            { QStringLiteral("-q"), QStringLiteral("-nx"), QStringLiteral("-batch"), QStringLiteral("-iex"),
                QStringLiteral("set debuginfod enabled off"), QStringLiteral("-iex"),
                QStringLiteral("set auto-load off"), QStringLiteral("-p"), QString::number(pid),
                QStringLiteral("-ex"), QStringLiteral("catch syscall rename renameat renameat2"),
                QStringLiteral("-ex"), newNameIsTheExecutable, QStringLiteral("-ex"),
                QStringLiteral("echo armed\\n"), QStringLiteral("-ex"), QStringLiteral("continue"),
                QStringLiteral("-ex"), QStringLiteral("kill") });
        QElapsedTimer waited;
        waited.start();
        while (!m_output.contains("armed\n") && waited.elapsed() < 60000
            && m_gdb.state() != QProcess::NotRunning) {
            m_gdb.waitForReadyRead(1000);
            m_output += m_gdb.readAll();
        }
        return m_output.contains("armed\n");
    }
    QString output() { return QString::fromLocal8Bit(m_output + m_gdb.readAll()); }
    ~KillAtExecutableRename()
    {
        m_gdb.kill();
        m_gdb.waitForFinished(toolWaitMs);
    }

private:
    ServerProcess m_gdb;
    QByteArray m_output;
};

} // namespace

class TestE2eSelfUpdate : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_source;
    E2eService m_service;
    QList<PatchEntry> m_entries;
    QByteArray m_newLauncher;

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is needed to answer the restart message box (scripts/install-deps installs it)");
        // The new launcher: the launcher under test with a different sum (trailing bytes do
        // not change what an ELF executable does).
        m_newLauncher = readAll(E2eGameFolder::launcherBuild()) + "\nkestrune new launcher\n";
        QFile launcher(m_source.filePath(QStringLiteral("Kestrune.!!!.exe")));
        QVERIFY(launcher.open(QIODevice::WriteOnly));
        QCOMPARE(launcher.write(m_newLauncher), qint64(m_newLauncher.size()));
        launcher.close();
        QVERIFY(launcher.setPermissions(QFile::permissions(E2eGameFolder::launcherBuild())));
        QVERIFY(QDir(m_source.path()).mkpath(QStringLiteral("system")));
        QFile config(m_source.filePath(QStringLiteral("system/system.cfg")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[Game]\r\n");
        config.close();

        VersionBuilder version(m_source.path());
        QVERIFY2(version.build(m_service.versionFolder()), qPrintable(version.errorString()));
        m_entries = version.entries();
        QVERIFY(m_entries.constFirst().path.contains(QLatin1String(".!!!.exe")));
        QVERIFY2(m_service.start(), qPrintable(m_service.errorText()));
    }

    void newLauncherReplacesTheRunningOneAndFinishesTheUpdate_data()
    {
        QTest::addColumn<bool>("killedAtTheSwap");

        QTest::newRow("swap completes") << false;
        QTest::newRow("killed as the new launcher takes the name, started again") << true;
    }

    void newLauncherReplacesTheRunningOneAndFinishesTheUpdate()
    {
        QFETCH(bool, killedAtTheSwap);
        if (killedAtTheSwap && QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty())
            QSKIP("gdb is needed to stop the launcher in the middle of the swap (scripts/install-deps "
                  "installs it)");

        E2eGameFolder game;
        QVERIFY(game.prepare());
        game.writeSettings({ { QStringLiteral("GameVersion"), E2eService::versionName() },
            { QStringLiteral("AutoUpdate"), 1 }, { QStringLiteral("AutoRun"), 1 } });
        const QByteArray oldLauncher = readAll(game.filePath(QStringLiteral("Kestrune")));
        QVERIFY(game.start());
        // Held from its start: the restart box is not the only way the swap can begin.
        std::unique_ptr<KillAtExecutableRename> killer;
        if (killedAtTheSwap) {
            killer = std::make_unique<KillAtExecutableRename>();
            QVERIFY2(killer->arm(game.processId()), qPrintable(killer->output()));
        }

        // The old launcher has unpacked the new one and waits for the restart to be acknowledged.
        QTRY_VERIFY2_WITH_TIMEOUT(
            QFile::exists(game.filePath(QStringLiteral("Kestrune.!!!.exe"))) || !game.isRunning(),
            qPrintable(game.output()), launcherRunMs);
        if (killer) {
            QString seen;
            QVERIFY2(acknowledgeRestart(game, launcherRunMs, &seen),
                qPrintable(game.output() + seen + killer->output()));
            QVERIFY2(game.exitStatus() == QProcess::CrashExit, qPrintable(game.output() + killer->output()));
            killer.reset();

            // The name still gives the complete, runnable old launcher, and starting it
            // fetches the new one again.
            const QString executable = game.filePath(QStringLiteral("Kestrune"));
            QVERIFY2(QFile::exists(executable),
                qPrintable(QDir(game.path()).entryList(QDir::Files).join(QLatin1Char(' '))));
            QCOMPARE(readAll(executable), oldLauncher);
            QVERIFY(QFileInfo(executable).isExecutable());
            QVERIFY(game.start());
            QTRY_VERIFY2_WITH_TIMEOUT(
                QFile::exists(game.filePath(QStringLiteral("Kestrune.!!!.exe"))) || !game.isRunning(),
                qPrintable(game.output()), launcherRunMs);
        }
        QString seen;
        QVERIFY2(acknowledgeRestart(game, launcherRunMs, &seen), qPrintable(game.output() + seen));
        QCOMPARE(game.exitStatus(), QProcess::NormalExit);
        QCOMPARE(game.exitCode(), 0);

        // The restarted launcher is detached: it is seen only through what it leaves.
        QTRY_VERIFY2_WITH_TIMEOUT(game.gameRecord().started, qPrintable(game.output()), launcherRunMs);
        QCOMPARE(readAll(game.filePath(QStringLiteral("Kestrune"))), m_newLauncher);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(game.filePath(QStringLiteral("Kestrune.old"))), 10000);
        QVERIFY(!QFile::exists(game.filePath(QStringLiteral("Kestrune.!!!.exe"))));
        GameFolderCheck check(game.path(), QStringLiteral("EN"));
        QCOMPARE(check.run(m_entries), 1);
        QVERIFY2(check.problems().isEmpty(), qPrintable(check.problems().join(QLatin1Char('\n'))));
        QCOMPARE(game.gameRecord().arguments, QStringList { QStringLiteral("updated=1") });
    }
};

QTEST_GUILESS_MAIN(TestE2eSelfUpdate)
#include "tst_e2e_selfupdate.moc"
