#include "SignalLog.h"
#include "Worker.h"

#include <QtTest>

#include <zlib.h>

namespace {

constexpr qint64 Block = 262144;

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size) + 7);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

quint32 zlibAdler32(const QByteArray& bytes)
{
    const uLong initial = adler32(0L, Z_NULL, 0);
    return static_cast<quint32>(
        adler32(initial, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

} // namespace

class TestCheckCrc : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sumMatchesZlib_data();
    void sumMatchesZlib();
    void progressSequence_data();
    void progressSequence();
    void missingFileEmitsOnlyTheStatus();
    void unreadableFileIsReportedOnce_data();
    void unreadableFileIsReportedOnce();

private:
    std::unique_ptr<QTemporaryDir> gameDir;
};

void TestCheckCrc::init()
{
    gameDir = std::make_unique<QTemporaryDir>();
    QVERIFY(gameDir->isValid());
    QVERIFY(QDir::setCurrent(gameDir->path()));
}

void TestCheckCrc::sumMatchesZlib_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("a block less one") << Block - 1;
    QTest::newRow("one block") << Block;
    QTest::newRow("a block and one") << Block + 1;
    QTest::newRow("several blocks and a tail") << 23 * Block + 4711;
}

void TestCheckCrc::sumMatchesZlib()
{
    QFETCH(qint64, size);
    const QByteArray bytes = randomBytes(size);
    writeFile(QStringLiteral("a.dat"), bytes);
    const quint32 reference = zlibAdler32(bytes);

    Worker worker;
    quint32 actual = 0;
    QVERIFY(worker.checkCrc(QStringLiteral(".\\a.dat"), reference, &actual));
    QCOMPARE(actual, reference);
    QVERIFY(!worker.checkCrc(QStringLiteral(".\\a.dat"), reference ^ 1u, nullptr));
    QVERIFY(!worker.failed);
}

void TestCheckCrc::progressSequence_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("stopFirst");
    QTest::addColumn<QStringList>("progress");
    QTest::newRow("empty file") << qint64(0) << false << QStringList { QStringLiteral("file:0,0") };
    QTest::newRow("19 blocks") << 19 * Block << false
                               << QStringList { QStringLiteral("file:4980736,4980736") };
    QTest::newRow("20 blocks") << 20 * Block << false
                               << QStringList { QStringLiteral("file:5242880,5242880"),
                                      QStringLiteral("file:5242880,5242880") };
    QTest::newRow("41 blocks and a byte")
        << 41 * Block + 1 << false
        << QStringList { QStringLiteral("file:5242880,10747905"), QStringLiteral("file:10485760,10747905"),
               QStringLiteral("file:10747905,10747905") };
    QTest::newRow("stop before the first block")
        << qint64(1000) << true << QStringList { QStringLiteral("file:0,1000") };
}

void TestCheckCrc::progressSequence()
{
    QFETCH(qint64, size);
    QFETCH(bool, stopFirst);
    QFETCH(QStringList, progress);
    QVERIFY(QDir().mkdir(QStringLiteral("system")));
    const QByteArray bytes = randomBytes(size);
    writeFile(QStringLiteral("system/a.dat"), bytes);

    Worker worker;
    worker.stopRequested = stopFirst;
    SignalLog log(&worker);
    quint32 actual = 0;
    const quint32 expected = stopFirst ? 1u : zlibAdler32(bytes);
    // A stopped reading compares the sum of nothing read, 1, with the expected value.
    QVERIFY(worker.checkCrc(QStringLiteral(".\\system\\a.dat"), expected, &actual));
    QCOMPARE(actual, expected);
    QCOMPARE(log.lines, QStringList { QStringLiteral("status:CRC checking \\system\\a.dat") } + progress);
}

void TestCheckCrc::missingFileEmitsOnlyTheStatus()
{
    Worker worker;
    SignalLog log(&worker);
    quint32 actual = 0xdeadbeef;
    QVERIFY(!worker.checkCrc(QStringLiteral(".\\system\\gone.dat"), 1, &actual));
    QCOMPARE(log.lines, QStringList { QStringLiteral("status:CRC checking \\system\\gone.dat") });
    QCOMPARE(actual, 0xdeadbeefu);
    QVERIFY(!worker.failed);
}

void TestCheckCrc::unreadableFileIsReportedOnce_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("a folder") << true;
    QTest::newRow("no read permission") << false;
}

void TestCheckCrc::unreadableFileIsReportedOnce()
{
    QFETCH(bool, folder);
    if (folder) {
        QVERIFY(QDir().mkdir(QStringLiteral("a.dat")));
    } else {
        if (::geteuid() == 0)
            QSKIP("root reads any file whatever its permissions");
        writeFile(QStringLiteral("a.dat"), "content");
        QVERIFY(QFile::setPermissions(QStringLiteral("a.dat"), QFileDevice::WriteOwner));
    }
    QFile probe(QStringLiteral("a.dat"));
    QVERIFY(!probe.open(QIODevice::ReadOnly));

    Worker worker;
    SignalLog log(&worker);
    quint32 actual = 0xdeadbeef;
    QVERIFY(!worker.checkCrc(QStringLiteral(".\\a.dat"), 1, &actual));
    QCOMPARE(log.lines,
        (QStringList {
            QStringLiteral("status:CRC checking \\a.dat"), QStringLiteral("error:") + probe.errorString() }));
    QVERIFY(worker.failed);
    QVERIFY(worker.isInterrupted());
    QCOMPARE(actual, 0xdeadbeefu);
}

QTEST_GUILESS_MAIN(TestCheckCrc)
#include "tst_checkcrc.moc"
