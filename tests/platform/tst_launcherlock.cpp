#include "LauncherLock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>

class TestLauncherLock : public QObject
{
    Q_OBJECT

private:
    static QString lockFilePath(const QTemporaryDir& folder)
    {
        return folder.filePath(LauncherLock::fileName());
    }

private slots:
    void heldFolderRefusesASecondLauncher_data();
    void heldFolderRefusesASecondLauncher();
    void restartHandsTheFolderToTheNewLauncher();
    void lockFileThatAKillLeftUnwrittenIsTakenOnceOld();
};

void TestLauncherLock::heldFolderRefusesASecondLauncher_data()
{
    QTest::addColumn<bool>("sameFolder");
    QTest::newRow("same folder") << true;
    QTest::newRow("another game folder") << false;
}

void TestLauncherLock::heldFolderRefusesASecondLauncher()
{
    QFETCH(bool, sameFolder);
    QTemporaryDir game;
    QTemporaryDir otherGame;
    QScopedPointer<LauncherLock> running(new LauncherLock(game.path()));
    QVERIFY(running->acquire());

    LauncherLock second(sameFolder ? game.path() : otherGame.path());
    QCOMPARE(second.acquire(), !sameFolder);
    QVERIFY(QFile::exists(lockFilePath(game)));

    // Once the running launcher has ended, the folder is free and no lock file stays behind.
    running.reset();
    QVERIFY(!QFile::exists(lockFilePath(game)));
    if (sameFolder)
        QVERIFY(second.acquire());
}

void TestLauncherLock::restartHandsTheFolderToTheNewLauncher()
{
    // The old launcher of a self-replacement lets go, then starts the new one and ends.
    QTemporaryDir game;
    QScopedPointer<LauncherLock> old(new LauncherLock(game.path()));
    QVERIFY(old->acquire());
    old->release();
    LauncherLock restarted(game.path());
    QVERIFY(restarted.acquire());

    // The old one ending afterwards leaves the new one's lock in place.
    old.reset();
    QVERIFY(QFile::exists(lockFilePath(game)));
    LauncherLock another(game.path());
    QVERIFY(!another.acquire());
}

void TestLauncherLock::lockFileThatAKillLeftUnwrittenIsTakenOnceOld()
{
    // A kill between creating the lock file and writing its holder into it leaves it empty.
    QTemporaryDir game;
    QFile unwritten(lockFilePath(game));
    QVERIFY(unwritten.open(QIODevice::WriteOnly));
    QVERIFY(
        unwritten.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
    unwritten.close();

    LauncherLock next(game.path());
    QVERIFY(next.acquire());
}

QTEST_GUILESS_MAIN(TestLauncherLock)
#include "tst_launcherlock.moc"
