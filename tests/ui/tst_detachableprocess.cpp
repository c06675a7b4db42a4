#include "DetachableProcess.h"
#include "StandInGameClient.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

/// A started program outlives the process object that started it.
class TestDetachableProcess : public QObject
{
    Q_OBJECT

private slots:
    void programOutlivesTheObject();
};

void TestDetachableProcess::programOutlivesTheObject()
{
    QTemporaryDir gameFolder;
    QVERIFY(gameFolder.isValid());
    QVERIFY(StandInGameClient::install(gameFolder.path(), 2));
    const QString systemFolder = QDir(gameFolder.path() + QStringLiteral("/system")).canonicalPath();

    auto* process = new DetachableProcess;
    process->setWorkingDirectory(systemFolder);
    process->start(systemFolder + QStringLiteral("/vorta.exe"), { QStringLiteral("updated=1") });
    QVERIFY(process->waitForStarted(30000));
    process->setProcessState(QProcess::NotRunning);
    delete process;

    // Deleting the object neither waited for the client nor stopped it...
    QTRY_VERIFY_WITH_TIMEOUT(StandInGameClient::read(gameFolder.path()).started, 10000);
    QVERIFY(!StandInGameClient::read(gameFolder.path()).ended);
    // ...and the client still runs to its end, writing to its output after the object is gone.
    QTRY_VERIFY_WITH_TIMEOUT(StandInGameClient::read(gameFolder.path()).ended, 10000);
    const StandInGameClient::Record record = StandInGameClient::read(gameFolder.path());
    QCOMPARE(record.arguments, QStringList { QStringLiteral("updated=1") });
    QCOMPARE(record.workingFolder, systemFolder);
}

QTEST_GUILESS_MAIN(TestDetachableProcess)
#include "tst_detachableprocess.moc"
