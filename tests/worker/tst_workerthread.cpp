#include "MetaTypes.h"
#include "PatchEntryMaker.h"
#include "SignalLog.h"
#include "UpdateFileController.h"
#include "Worker.h"

#include <QtTest>

#include <zlib.h>

#include <atomic>

namespace {

constexpr qint64 Block = 262144;

/// Writes `size` bytes of a repeating pattern and returns the file's Adler-32 as list text.
QString writePatternFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QByteArray block(static_cast<int>(Block), Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31 + 7);
    uLong sum = adler32(0L, Z_NULL, 0);
    for (qint64 done = 0; done < size;) {
        const int count = static_cast<int>(qMin<qint64>(Block, size - done));
        file.write(block.constData(), count);
        sum = adler32(sum, reinterpret_cast<const Bytef*>(block.constData()), static_cast<uInt>(count));
        done += count;
    }
    return QString::number(static_cast<quint32>(sum), 16);
}

} // namespace

class TestWorkerThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void operateRunsInTheWorkerThread();
    void signalsArriveInEmissionOrder();
    void stopDuringVerificationEndsAfterTheBlock();
    void stopBeforeTheRunBeginsStillCounts();
    void destroyingDuringARunWaitsForIt();
    void destroyingWhileIdleEndsTheThread();

private:
    std::unique_ptr<QTemporaryDir> gameDir;
    std::unique_ptr<QSettings> settings;
};

void TestWorkerThread::initTestCase()
{
    registerMetaTypes();
}

void TestWorkerThread::init()
{
    gameDir = std::make_unique<QTemporaryDir>();
    QVERIFY(gameDir->isValid());
    QVERIFY(QDir::setCurrent(gameDir->path()));
    settings = std::make_unique<QSettings>(
        gameDir->filePath(QStringLiteral("Kestrune.ini")), QSettings::IniFormat);
}

void TestWorkerThread::operateRunsInTheWorkerThread()
{
    UpdateFileController controller(nullptr);
    std::atomic<QThread*> runThread { nullptr };
    connect(
        controller.worker, &Worker::progressTotalChanged, controller.worker,
        [&runThread] { runThread = QThread::currentThread(); }, Qt::DirectConnection);
    SignalLog log(&controller);

    emit controller.operate(QStringLiteral("http://127.0.0.1:9/"), {}, Updater::QuickCheck, settings.get());
    QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 10000);
    QCOMPARE(runThread.load(), &controller.workerThread);
    QVERIFY(runThread.load() != QThread::currentThread());
    QCOMPARE(log.lines,
        (QStringList { QStringLiteral("total:0,0"),
            QStringLiteral("status:All files are updated! Hope you will enjoy the game!"),
            QStringLiteral("finished") }));
    QCOMPARE(log.foreignThreadLines, 0);
}

void TestWorkerThread::signalsArriveInEmissionOrder()
{
    QVERIFY(QDir().mkdir(QStringLiteral("system")));
    QList<PatchEntry> list;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("system/f%1.dat").arg(i);
        list.append(patchEntry(PatchEntry::StandardEntry, writePatternFile(name, 21 * Block),
            QStringLiteral("system\\f%1.dat").arg(i)));
    }

    UpdateFileController controller(nullptr);
    QStringList emitted;
    connect(
        controller.worker, &Worker::progressFileChanged, controller.worker,
        [&emitted](qlonglong done, qlonglong total) {
            emitted.append(QStringLiteral("file:%1,%2").arg(done).arg(total));
        },
        Qt::DirectConnection);
    connect(
        controller.worker, &Worker::progressTotalChanged, controller.worker,
        [&emitted](
            int done, int total) { emitted.append(QStringLiteral("total:%1,%2").arg(done).arg(total)); },
        Qt::DirectConnection);
    SignalLog log(&controller);

    emit controller.operate(QStringLiteral("http://127.0.0.1:9/"), list, Updater::QuickCheck, settings.get());
    QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 20000);

    QStringList expected;
    for (int i = 0; i < 3; ++i) {
        expected << QStringLiteral("total:%1,3").arg(i)
                 << QStringLiteral("status:CRC checking \\system\\f%1.dat").arg(i)
                 << QStringLiteral("file:5242880,5505024") << QStringLiteral("file:5505024,5505024");
    }
    expected << QStringLiteral("total:3,3")
             << QStringLiteral("status:All files are updated! Hope you will enjoy the game!")
             << QStringLiteral("finished");
    QCOMPARE(log.lines, expected);
    QCOMPARE(log.filtered(QStringLiteral("file:")) + QStringList(), emitted.filter(QStringLiteral("file:")));
    QCOMPARE(log.foreignThreadLines, 0);
}

void TestWorkerThread::stopDuringVerificationEndsAfterTheBlock()
{
    const QString crc = writePatternFile(QStringLiteral("big.dat"), 100 * Block);
    UpdateFileController controller(nullptr);
    // The stop arrives while the worker reads, from the reading thread itself, so the block
    // at which it lands is known exactly.
    connect(
        controller.worker, &Worker::progressFileChanged, controller.worker,
        [&controller](qlonglong done) {
            if (done == 20 * Block)
                controller.stopAnyWork();
        },
        Qt::DirectConnection);
    SignalLog log(&controller);

    emit controller.operate(QString(),
        { patchEntry(PatchEntry::StandardEntry, crc, QStringLiteral("big.dat")) }, Updater::QuickCheck,
        settings.get());
    QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 20000);
    QCOMPARE(log.lines,
        (QStringList { QStringLiteral("total:0,1"), QStringLiteral("status:CRC checking \\big.dat"),
            QStringLiteral("file:5242880,26214400"), QStringLiteral("file:5242880,26214400"),
            QStringLiteral("total:1,1"), QStringLiteral("status:Update stopped!"),
            QStringLiteral("stopped") }));
    QVERIFY(controller.worker->stopRequested);
}

void TestWorkerThread::stopBeforeTheRunBeginsStillCounts()
{
    const QString crc = writePatternFile(QStringLiteral("a.dat"), 4 * Block);
    const QList<PatchEntry> list { patchEntry(PatchEntry::StandardEntry, crc, QStringLiteral("a.dat")) };
    UpdateFileController controller(nullptr);
    SignalLog log(&controller);

    // The worker thread is held busy, so the run is still queued when the stop comes.
    QSemaphore release;
    QMetaObject::invokeMethod(controller.worker, [&release] { release.acquire(); });
    emit controller.operate(QString(), list, Updater::QuickCheck, settings.get());
    controller.stopAnyWork();
    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 20000);
    QVERIFY(!log.lines.contains(QStringLiteral("status:CRC checking \\a.dat")));
    QVERIFY(log.lines.contains(QStringLiteral("status:Update stopped!")));
    QCOMPARE(log.lines.last(), QStringLiteral("stopped"));

    // That stop belonged to the run it was pressed for: the next run goes through.
    log.lines.clear();
    emit controller.operate(QString(), list, Updater::QuickCheck, settings.get());
    QTRY_VERIFY_WITH_TIMEOUT(log.ended(), 20000);
    QVERIFY(log.lines.contains(QStringLiteral("status:CRC checking \\a.dat")));
    QCOMPARE(log.lines.last(), QStringLiteral("finished"));
}

void TestWorkerThread::destroyingDuringARunWaitsForIt()
{
    QList<PatchEntry> list;
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("f%1.dat").arg(i);
        list.append(patchEntry(PatchEntry::StandardEntry, writePatternFile(name, 8 * Block), name));
    }

    auto controller = std::make_unique<UpdateFileController>(nullptr);
    std::atomic<bool> runEnded { false };
    std::atomic<bool> workerDeleted { false };
    std::atomic<int> verified { 0 };
    std::atomic<bool> stopped { false };
    Worker* worker = controller->worker;
    connect(
        worker, &Worker::progressFileChanged, worker,
        [&verified] {
            ++verified;
            QThread::msleep(20); // keep the run busy while the controller goes away
        },
        Qt::DirectConnection);
    connect(
        worker, &Worker::updateFilesStopped, worker, [&runEnded] { runEnded = true; }, Qt::DirectConnection);
    connect(
        worker, &QObject::destroyed, worker, [&workerDeleted] { workerDeleted = true; },
        Qt::DirectConnection);
    SignalLog log(controller.get());

    emit controller->operate(QString(), list, Updater::QuickCheck, settings.get());
    QTRY_VERIFY_WITH_TIMEOUT(verified.load() >= 2, 10000);
    controller->stopAnyWork();
    stopped = true;
    controller.reset();

    QVERIFY(runEnded.load());
    QVERIFY(workerDeleted.load());
    QVERIFY(verified.load() < 2 * list.size());
    // What had arrived before the destruction is the start of the run's own sequence.
    QVERIFY(!log.lines.isEmpty());
    QCOMPARE(log.lines.first(), QStringLiteral("total:0,40"));
    QTest::qWait(50);
    QVERIFY(!log.ended());
}

void TestWorkerThread::destroyingWhileIdleEndsTheThread()
{
    auto controller = std::make_unique<UpdateFileController>(nullptr);
    QThread* workerThread = &controller->workerThread;
    QVERIFY(workerThread->isRunning());
    std::atomic<QThread*> deletedIn { nullptr };
    connect(
        controller->worker, &QObject::destroyed, controller->worker,
        [&deletedIn] { deletedIn = QThread::currentThread(); }, Qt::DirectConnection);
    controller->stopAnyWork();

    QElapsedTimer clock;
    clock.start();
    controller.reset();
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(deletedIn.load(), workerThread);
}

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "tst_workerthread.moc"
