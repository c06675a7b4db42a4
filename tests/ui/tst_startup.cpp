// The built launcher started from another working folder finds and writes its files beside
// itself and removes the leftovers of an earlier self-replacement. It runs in a network
// namespace of its own, so its mirror lookups reach no real network.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void startedElsewhereWritesBesideItself();
};

void TestStartup::startedElsewhereWritesBesideItself()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()
        || QProcess::execute(unshare, { QStringLiteral("--net"), QStringLiteral("true") }) != 0)
        QSKIP("cannot give the launcher a network namespace of its own here");

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir game(root.filePath(QStringLiteral("game")));
    const QDir elsewhere(root.filePath(QStringLiteral("elsewhere")));
    QVERIFY(QDir().mkpath(game.path()) && QDir().mkpath(elsewhere.path()));
    const QString launcher = game.filePath(QStringLiteral("Kestrune"));
    QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_EXECUTABLE), launcher));
    for (const QString& leftover : { QStringLiteral("Kestrune.old"), QStringLiteral("Kestrune.!!!.exe") }) {
        QFile file(game.filePath(leftover));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QProcess process;
    process.setWorkingDirectory(elsewhere.path());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(unshare, { QStringLiteral("--net"), launcher });
    QVERIFY(process.waitForStarted(10000));

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(game.filePath(QStringLiteral("system/system.ini"))), 30000);
    QVERIFY(QFile::exists(game.filePath(QStringLiteral("Kestrune.ini"))));
    QVERIFY(!QFile::exists(game.filePath(QStringLiteral("Kestrune.old"))));
    QVERIFY(!QFile::exists(game.filePath(QStringLiteral("Kestrune.!!!.exe"))));
    QCOMPARE(elsewhere.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(process.state(), QProcess::Running);

    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        QVERIFY(process.waitForFinished(10000));
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
