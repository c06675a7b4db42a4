// A patch list carrying a new launcher: the running launcher fetches it, asks the user to
// acknowledge the restart, swaps the executables and restarts; the new launcher finishes the
// update and starts the game.
#include "E2eGameFolder.h"
#include "E2eService.h"
#include "GameFolderCheck.h"
#include "VersionBuilder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

const int launcherRunMs = 120000;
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

// Presses Return in every small visible window of the launcher: the restart message box (the
// main window is 800 pixels wide). Without a window manager the box gets the focus explicitly.
bool acknowledgeMessageBox(qint64 pid)
{
    bool pressed = false;
    const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                         QString::number(pid)})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& window : windows) {
        const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        const int at = geometry.indexOf(QLatin1String("WIDTH="));
        if (at < 0 || geometry.mid(at + 6).section(QLatin1Char('\n'), 0, 0).toInt() >= 700)
            continue;
        xdotool({QStringLiteral("windowfocus"), window});
        xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("Return")});
        pressed = true;
    }
    return pressed;
}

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

    void newLauncherReplacesTheRunningOneAndFinishesTheUpdate()
    {
        E2eGameFolder game;
        QVERIFY(game.prepare());
        game.writeSettings({{QStringLiteral("GameVersion"), E2eService::versionName()},
                            {QStringLiteral("AutoUpdate"), 1},
                            {QStringLiteral("AutoRun"), 1}});
        QVERIFY(game.start());
        const qint64 firstLauncher = game.processId();

        // The old launcher has unpacked the new one and waits for the restart to be acknowledged.
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(game.filePath(QStringLiteral("Kestrune.!!!.exe"))) || !game.isRunning(),
                                  qPrintable(game.output()), launcherRunMs);
        QTRY_VERIFY2_WITH_TIMEOUT(!game.isRunning() || (acknowledgeMessageBox(firstLauncher) && game.waitForExit(2000)),
                                  qPrintable(game.output()), 60000);
        QCOMPARE(game.exitCode(), 0);

        // The restarted launcher is detached: it is seen only through what it leaves.
        QTRY_VERIFY2_WITH_TIMEOUT(game.gameRecord().started, qPrintable(game.output()), launcherRunMs);
        QCOMPARE(readAll(game.filePath(QStringLiteral("Kestrune"))), m_newLauncher);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(game.filePath(QStringLiteral("Kestrune.old"))), 10000);
        QVERIFY(!QFile::exists(game.filePath(QStringLiteral("Kestrune.!!!.exe"))));
        GameFolderCheck check(game.path(), QStringLiteral("EN"));
        QCOMPARE(check.run(m_entries), 1);
        QVERIFY2(check.problems().isEmpty(), qPrintable(check.problems().join(QLatin1Char('\n'))));
        QCOMPARE(game.gameRecord().arguments, QStringList{QStringLiteral("updated=1")});
    }
};

QTEST_GUILESS_MAIN(TestE2eSelfUpdate)
#include "tst_e2e_selfupdate.moc"
