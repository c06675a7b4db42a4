#include "SignalLog.h"
#include "SmallDisk.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "Worker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTcpServer>
#include <QtTest>

namespace {

constexpr int WatchdogMs = 20000;
constexpr qint64 PartialSize = 1048576;
/// The stall bound of the tests that wait for it.
constexpr int StallBoundMs = 1000;

const QString EntryPath = QStringLiteral("system\\a.dat");
const QString PackPath = QStringLiteral(".\\system\\a.dat.1a2b3c4d.pack");
const QString PackFile = QStringLiteral("system/a.dat.1a2b3c4d.pack");
const QByteArray PackTarget = "/v1/system/a.dat.1a2b3c4d.pack";

QByteArray packBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
    return bytes;
}

/// "GET bytes=10-" / "HEAD" lines of the requests for the pack.
QStringList packRequests(const TestHttpServer& server)
{
    QStringList lines;
    for (const TestHttpRequest& request : server.requests()) {
        QString line = QString::fromLatin1(request.method);
        if (!request.range.isEmpty())
            line += QLatin1Char(' ') + QString::fromLatin1(request.range);
        lines << line;
    }
    return lines;
}

/// The worker's report of a pack request that `StallBoundMs` ended.
QString stallError(const TestHttpServer& server)
{
    return QStringLiteral(
        "error:Error transferring %1 - the transfer stalled (less than 1024 bytes in 1 seconds)")
        .arg(server.url(QString::fromLatin1(PackTarget)));
}

} // namespace

Q_DECLARE_METATYPE(TestHttpResponse)

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freshPackIsOneGetWithoutRange();
    void localPackIsProbedFirst_data();
    void localPackIsProbedFirst();
    void unusableRangeAnswers_data();
    void unusableRangeAnswers();
    void unfinishablePackIsFetchedWholeInTheSameRun_data();
    void unfinishablePackIsFetchedWholeInTheSameRun();
    void compressedAnswerIsTakenRaw();
    void diskReserveStaysFree_data();
    void diskReserveStaysFree();
    void errorAnswerBodiesNeverReachThePack_data();
    void errorAnswerBodiesNeverReachThePack();
    void passingFailuresKeepThePackForResuming_data();
    void passingFailuresKeepThePackForResuming();
    void probeWithoutAnAnswer_data();
    void probeWithoutAnAnswer();
    void headerThatNeverEndsIsBounded_data();
    void headerThatNeverEndsIsBounded();
    void steadyTransferOutlastsTheStallBound();
    void stopDuringTheTransferKeepsThePartialPack();
    void droppedConnectionIsResumedNextTime();
    void failedWriteIsReported();
    void redirectLoopIsReported();
    void patchRootJoinsThePackPath_data();
    void patchRootJoinsThePackPath();
    void stopBeforeTheCallDoesNothing();
    void onlyWebAddressesAreFetched_data();
    void onlyWebAddressesAreFetched();

private:
    /// downloadFile with a watchdog that stops it after WatchdogMs.
    bool download(Worker& worker, const QString& root);

    std::unique_ptr<QTemporaryDir> gameDir;
    std::unique_ptr<TestHttpServer> server;
    QString root;
};

void TestDownload::init()
{
    gameDir = std::make_unique<QTemporaryDir>();
    QVERIFY(gameDir->isValid());
    QVERIFY(QDir::setCurrent(gameDir->path()));
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
    root = server->url(QStringLiteral("/v1/"));
}

bool TestDownload::download(Worker& worker, const QString& patchRoot)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, &worker, &Worker::stopAnyWork);
    watchdog.start(WatchdogMs);
    const bool result = worker.downloadFile(EntryPath, PackPath, patchRoot);
    if (!watchdog.isActive())
        qWarning("the download was stopped by the test's watchdog");
    return result;
}

void TestDownload::freshPackIsOneGetWithoutRange()
{
    const QByteArray body = packBytes(3 * 1024 * 1024 + 5);
    server->setRoute(PackTarget, TestHttpResponse::ok(body));
    Worker worker;
    SignalLog log(&worker);
    QVERIFY(download(worker, root));
    QCOMPARE(readFile(PackFile), body);
    QCOMPARE(server->requestedPaths(), QList<QByteArray> { PackTarget });
    QCOMPARE(packRequests(*server), QStringList { QStringLiteral("GET") });
    QCOMPARE(log.lines.first(), QStringLiteral("status:Downloading system\\a.dat"));
    QCOMPARE(log.lines.last(), QStringLiteral("file:3145733,3145733"));
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList());
}

void TestDownload::localPackIsProbedFirst_data()
{
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("progress");

    const QByteArray body = packBytes(3 * 1024 * 1024);
    TestHttpResponse resumable = TestHttpResponse::ok(body);
    QTest::newRow("partial, Accept-Ranges")
        << body.left(PartialSize) << resumable
        << QStringList { QStringLiteral("HEAD"), QStringLiteral("GET bytes=1048576-") } << true;
    TestHttpResponse rangesNone = resumable;
    rangesNone.acceptRanges = false;
    rangesNone.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("none")));
    QTest::newRow("partial, Accept-Ranges: none")
        << body.left(PartialSize) << rangesNone
        << QStringList { QStringLiteral("HEAD"), QStringLiteral("GET bytes=1048576-") } << true;
    TestHttpResponse noRanges = resumable;
    noRanges.acceptRanges = false;
    QTest::newRow("partial, no Accept-Ranges: fetched whole")
        << body.left(PartialSize) << noRanges << QStringList { QStringLiteral("HEAD"), QStringLiteral("GET") }
        << true;
    QTest::newRow("longer garbage, no Accept-Ranges: emptied first")
        << packBytes(4 * 1024 * 1024).mid(7) << noRanges
        << QStringList { QStringLiteral("HEAD"), QStringLiteral("GET") } << true;
    QTest::newRow("complete") << body << resumable << QStringList { QStringLiteral("HEAD") } << false;
    TestHttpResponse hugeLength = resumable;
    hugeLength.headLength = TestHttpResponse::ForgedLength;
    hugeLength.forgedLength = (qint64(1) << 32) + PartialSize;
    QTest::newRow("HEAD length 4 GiB above the partial size")
        << body.left(PartialSize) << hugeLength
        << QStringList { QStringLiteral("HEAD"), QStringLiteral("GET bytes=1048576-") } << true;
}

void TestDownload::localPackIsProbedFirst()
{
    QFETCH(QByteArray, local);
    QFETCH(TestHttpResponse, answer);
    QFETCH(QStringList, requests);
    QFETCH(bool, progress);
    QVERIFY(QDir().mkdir(QStringLiteral("system")));
    QVERIFY(writeFile(PackFile, local));
    server->setRoute(PackTarget, answer);

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(download(worker, root));
    QCOMPARE(packRequests(*server), requests);
    QCOMPARE(readFile(PackFile), answer.body);
    QCOMPARE(!log.filtered(QStringLiteral("file:")).isEmpty(), progress);
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList());
}

void TestDownload::unusableRangeAnswers_data()
{
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<QString>("cause");

    const QByteArray body = packBytes(3 * 1024 * 1024);
    TestHttpResponse wrongStart = TestHttpResponse::ok(body);
    wrongStart.rangeMode = TestHttpResponse::WrongRangeStart;
    QTest::newRow("206 starting at 0") << wrongStart << QStringLiteral("bytes 0-");

    TestHttpResponse pastOffset;
    pastOffset.status = 206;
    pastOffset.body = body.mid(PartialSize + 4096);
    pastOffset.headers.append(qMakePair(QByteArray("Content-Range"),
        QByteArray("bytes ") + QByteArray::number(PartialSize + 4096) + '-'
            + QByteArray::number(body.size() - 1) + '/' + QByteArray::number(body.size())));
    QTest::newRow("206 past the asked offset") << pastOffset << QStringLiteral("bytes 1052672-");
}

void TestDownload::unusableRangeAnswers()
{
    QFETCH(TestHttpResponse, answer);
    QFETCH(QString, cause);
    QVERIFY(QDir().mkdir(QStringLiteral("system")));
    const QByteArray full = packBytes(3 * 1024 * 1024);
    QVERIFY(writeFile(PackFile, full.left(PartialSize)));
    server->setRoute(PackTarget, answer);

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(!download(worker, root));
    QVERIFY(worker.failed);
    const QStringList errors = log.filtered(QStringLiteral("error:"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(cause), qPrintable(errors.first()));
    QVERIFY(!QFile::exists(PackFile));

    // The next run fetches the pack whole and completes it.
    server->setRoute(PackTarget, TestHttpResponse::ok(full));
    server->clearRequests();
    Worker nextRun;
    QVERIFY(download(nextRun, root));
    QCOMPARE(packRequests(*server), QStringList { QStringLiteral("GET") });
    QCOMPARE(readFile(PackFile), full);
}

void TestDownload::unfinishablePackIsFetchedWholeInTheSameRun_data()
{
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<QStringList>("requests");

    const QByteArray body = packBytes(3 * 1024 * 1024);
    const QString head = QStringLiteral("HEAD");
    const QString get = QStringLiteral("GET");
    TestHttpResponse rejecting = TestHttpResponse::ok(body);
    rejecting.rangeMode = TestHttpResponse::RejectRanges;
    QTest::newRow("416 to the range") << body.left(PartialSize) << rejecting
                                      << QStringList { head, QStringLiteral("GET bytes=1048576-"), get };
    // Two writers appended to one pack: longer than the server's, which HEAD shows.
    const QByteArray doubled = body + body.left(PartialSize);
    QTest::newRow("longer than the server's")
        << doubled << TestHttpResponse::ok(body) << QStringList { head, get };
    // Without a length in HEAD only the range answer shows it.
    TestHttpResponse noHeadLength = TestHttpResponse::ok(body);
    noHeadLength.headLength = TestHttpResponse::NoLength;
    QTest::newRow("longer than the server's, HEAD without length")
        << doubled << noHeadLength
        << QStringList { head, QStringLiteral("GET bytes=%1-").arg(doubled.size()), get };
}

void TestDownload::unfinishablePackIsFetchedWholeInTheSameRun()
{
    QFETCH(QByteArray, local);
    QFETCH(TestHttpResponse, answer);
    QFETCH(QStringList, requests);
    QVERIFY(writeFile(PackFile, local));
    server->setRoute(PackTarget, answer);

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(download(worker, root));
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList());
    QCOMPARE(packRequests(*server), requests);
    QCOMPARE(readFile(PackFile), answer.body);
}

void TestDownload::compressedAnswerIsTakenRaw()
{
    // 64 MiB of zeros in 64 KiB of gzip: inflated, it would pass through memory.
    const TestHttpResponse encoded = TestHttpResponse::gzipEncoded(QByteArray(64 * 1024 * 1024, '\0'));
    const QByteArray compressed = encoded.body;
    QVERIFY(!compressed.isEmpty() && compressed.size() < 1024 * 1024);
    server->setRoute(PackTarget, encoded);
    QVERIFY(writeFile(PackFile, compressed.left(100)));

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(download(worker, root));
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList());
    QCOMPARE(readFile(PackFile), compressed);
    QCOMPARE(
        packRequests(*server), (QStringList { QStringLiteral("HEAD"), QStringLiteral("GET bytes=100-") }));
    for (const TestHttpRequest& request : server->requests())
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
}

void TestDownload::diskReserveStaysFree_data()
{
    QTest::addColumn<qint64>("localSize");
    QTest::addColumn<TestHttpResponse>("answer");

    // A 24 MiB disk, 16 MiB of which must stay free.
    const QByteArray body = packBytes(12 * 1024 * 1024);
    QTest::newRow("announced length, fresh") << qint64(0) << TestHttpResponse::ok(body);
    QTest::newRow("announced rest, during a resume") << PartialSize << TestHttpResponse::ok(body);
    TestHttpResponse endless = TestHttpResponse::ok(body.left(64 * 1024));
    endless.endless = true;
    QTest::newRow("no length, endless body") << qint64(0) << endless;
}

void TestDownload::diskReserveStaysFree()
{
    QFETCH(qint64, localSize);
    QFETCH(TestHttpResponse, answer);
    SmallDisk disk(gameDir->filePath(QStringLiteral("disk")), 24 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here: ") + disk.errorText()));
    QVERIFY(QDir::setCurrent(disk.path()));
    const auto leave = qScopeGuard([this] { QDir::setCurrent(gameDir->path()); });
    if (localSize > 0)
        QVERIFY(writeFile(PackFile, answer.body.left(static_cast<int>(localSize))));
    const qint64 freeBefore = QStorageInfo(disk.path()).bytesAvailable();
    server->setRoute(PackTarget, answer);

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(!download(worker, root));
    QVERIFY(worker.failed);
    QCOMPARE(log.filtered(QStringLiteral("error:")),
        QStringList { QStringLiteral(
            "error:Not enough disk space for system\\a.dat.1a2b3c4d.pack (16 MiB must stay free)") });
    // Nothing the failed download wrote keeps the disk full.
    QVERIFY(!QFile::exists(PackFile));
    QVERIFY(QStorageInfo(disk.path()).bytesAvailable() >= freeBefore);
}

void TestDownload::errorAnswerBodiesNeverReachThePack_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("htmlBody");
    QTest::addColumn<bool>("resume");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("packKept");
    const QString notFound = QStringLiteral("Not Found");
    QTest::newRow("404 with HTML, fresh") << 404 << true << false << notFound << true;
    QTest::newRow("404 without body, fresh") << 404 << false << false << notFound << true;
    // A resume keeps its partial pack unless no range request can complete it.
    QTest::newRow("404 with HTML, during a resume") << 404 << true << true << notFound << false;
    QTest::newRow("503 with HTML, during a resume")
        << 503 << true << true << QStringLiteral("Service Unavailable") << true;
    QTest::newRow("500 without body, during a resume")
        << 500 << false << true << QStringLiteral("Internal Server Error") << true;
    QTest::newRow("416 with HTML, fresh")
        << 416 << true << false << QStringLiteral("Range Not Satisfiable") << true;
}

void TestDownload::errorAnswerBodiesNeverReachThePack()
{
    QFETCH(int, status);
    QFETCH(bool, htmlBody);
    QFETCH(bool, resume);
    QFETCH(QString, reason);
    QFETCH(bool, packKept);
    QVERIFY(QDir().mkdir(QStringLiteral("system")));
    const QByteArray full = packBytes(2 * 1024 * 1024);
    if (resume)
        QVERIFY(writeFile(PackFile, full.left(PartialSize)));
    TestHttpResponse failure = htmlBody ? TestHttpResponse::htmlError(status) : TestHttpResponse();
    failure.status = status;
    if (!htmlBody)
        failure.body.clear();

    Worker worker;
    SignalLog log(&worker);
    if (resume) {
        // The probe sees the pack; the error answers the range request that follows it.
        server->setRoute(PackTarget, TestHttpResponse::ok(full));
        connect(worker.network, &QNetworkAccessManager::finished, this, [&](QNetworkReply* reply) {
            if (reply->operation() == QNetworkAccessManager::HeadOperation)
                server->setRoute(PackTarget, failure);
        });
    } else {
        server->setRoute(PackTarget, failure);
    }
    QVERIFY(!download(worker, root));

    // The reply's own text, not one of the worker's.
    QCOMPARE(log.filtered(QStringLiteral("error:")),
        QStringList { QStringLiteral("error:Error transferring %1 - server replied: %2")
                          .arg(server->url(QString::fromLatin1(PackTarget)), reason) });
    if (resume)
        QCOMPARE(packRequests(*server),
            (QStringList { QStringLiteral("HEAD"), QStringLiteral("GET bytes=1048576-") }));
    QCOMPARE(QFile::exists(PackFile), packKept);
    if (packKept)
        QCOMPARE(readFile(PackFile), resume ? full.left(PartialSize) : QByteArray());

    server->setRoute(PackTarget, TestHttpResponse::ok(full));
    server->clearRequests();
    Worker nextRun;
    QVERIFY(download(nextRun, root));
    QCOMPARE(readFile(PackFile), full);
    if (resume) {
        QCOMPARE(packRequests(*server),
            packKept ? (QStringList { QStringLiteral("HEAD"), QStringLiteral("GET bytes=1048576-") })
                     : QStringList { QStringLiteral("GET") });
    }
}

void TestDownload::passingFailuresKeepThePackForResuming_data()
{
    QTest::addColumn<qint64>("localSize");
    QTest::addColumn<TestHttpResponse>("answer");
    QTest::addColumn<bool>("stalled");

    const QByteArray body = packBytes(3 * 1024 * 1024);
    TestHttpResponse stalling = TestHttpResponse::ok(body);
    stalling.stallAfter = 700000;
    QTest::newRow("stalled, fresh") << qint64(0) << stalling << true;
    QTest::newRow("stalled, during a resume") << PartialSize << stalling << true;
    TestHttpResponse trickling = TestHttpResponse::ok(body);
    trickling.chunkSize = 50;
    trickling.chunkDelayMs = 100;
    QTest::newRow("trickling, fresh") << qint64(0) << trickling << true;
    QTest::newRow("trickling, during a resume") << PartialSize << trickling << true;
    TestHttpResponse dropping = TestHttpResponse::ok(body);
    dropping.dropAfter = 700000;
    QTest::newRow("connection dropped, during a resume") << PartialSize << dropping << false;
}

void TestDownload::passingFailuresKeepThePackForResuming()
{
    QFETCH(qint64, localSize);
    QFETCH(TestHttpResponse, answer);
    QFETCH(bool, stalled);
    const QByteArray body = answer.body;
    if (localSize > 0) {
        QVERIFY(QDir().mkdir(QStringLiteral("system")));
        QVERIFY(writeFile(PackFile, body.left(static_cast<int>(localSize))));
    }
    server->setRoute(PackTarget, answer);

    Worker worker;
    worker.setStallTimeout(StallBoundMs);
    SignalLog log(&worker);
    QVERIFY(!download(worker, root));
    QVERIFY(worker.failed);
    const QStringList errors = log.filtered(QStringLiteral("error:"));
    QCOMPARE(errors.size(), 1);
    if (stalled)
        QCOMPARE(errors.first(), stallError(*server));
    else
        QVERIFY2(!errors.first().contains(QStringLiteral("stalled")), qPrintable(errors.first()));
    const qint64 partial = QFileInfo(PackFile).size();
    QVERIFY2(partial > localSize && partial < body.size(), qPrintable(QString::number(partial)));
    QCOMPARE(readFile(PackFile), body.left(static_cast<int>(partial)));

    // The next run asks for the rest only.
    server->setRoute(PackTarget, TestHttpResponse::ok(body));
    server->clearRequests();
    Worker nextRun;
    QVERIFY(download(nextRun, root));
    QCOMPARE(packRequests(*server),
        (QStringList { QStringLiteral("HEAD"), QStringLiteral("GET bytes=%1-").arg(partial) }));
    QCOMPARE(readFile(PackFile), body);
}

void TestDownload::probeWithoutAnAnswer_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("ended by the stall bound") << false;
    QTest::newRow("ended by a stop") << true;
}

void TestDownload::probeWithoutAnAnswer()
{
    QFETCH(bool, stop);
    // A mirror that takes the connection and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString silentRoot = QStringLiteral("http://127.0.0.1:%1/v1/").arg(silent.serverPort());
    const QByteArray partial = packBytes(PartialSize);
    QVERIFY(QDir().mkdir(QStringLiteral("system")));
    QVERIFY(writeFile(PackFile, partial));

    Worker worker;
    SignalLog log(&worker);
    if (stop)
        QTimer::singleShot(300, &worker, &Worker::stopAnyWork);
    else
        worker.setStallTimeout(StallBoundMs);
    QVERIFY(!download(worker, silentRoot));
    QVERIFY(worker.failed);
    const QString url = silentRoot + QString::fromLatin1(PackTarget.mid(4));
    QCOMPARE(log.lines.first(), QStringLiteral("status:Downloading system\\a.dat"));
    const QStringList errors = log.filtered(QStringLiteral("error:"));
    QCOMPARE(errors.size(), 1);
    // A stop that waited for the production bound would end with the stall text instead.
    if (stop)
        QVERIFY2(errors.first().contains(QStringLiteral("cancel"), Qt::CaseInsensitive),
            qPrintable(errors.first()));
    else
        QCOMPARE(errors.first(),
            QStringLiteral(
                "error:Error transferring %1 - the transfer stalled (less than 1024 bytes in 1 seconds)")
                .arg(url));
    QCOMPARE(log.filtered(QStringLiteral("file:")), QStringList());
    QCOMPARE(readFile(PackFile), partial);
}

void TestDownload::headerThatNeverEndsIsBounded_data()
{
    QTest::addColumn<bool>("probe");
    QTest::addColumn<bool>("fullSpeed");
    // Slowly it brings no body byte within the stall bound; at full speed the head passes its
    // own bound first.
    QTest::newRow("pack request, slow") << false << false;
    QTest::newRow("probe of a partial pack, slow") << true << false;
    QTest::newRow("pack request, full speed") << false << true;
    QTest::newRow("probe of a partial pack, full speed") << true << true;
}

void TestDownload::headerThatNeverEndsIsBounded()
{
    QFETCH(bool, probe);
    QFETCH(bool, fullSpeed);
    TestHttpResponse endlessHeader;
    endlessHeader.endlessHeader = true;
    endlessHeader.chunkSize = fullSpeed ? 64 * 1024 : 16;
    endlessHeader.chunkDelayMs = fullSpeed ? 0 : 5;
    endlessHeader.closeAfterMs = 30000;
    server->setRoute(PackTarget, endlessHeader);
    const QByteArray partial = packBytes(PartialSize);
    if (probe)
        QVERIFY(writeFile(PackFile, partial));

    Worker worker;
    worker.setStallTimeout(StallBoundMs);
    SignalLog log(&worker);
    QVERIFY(!download(worker, root));
    const QString error = fullSpeed ? QStringLiteral("error:The server's answer has a header of over 64 KiB")
                                    : stallError(*server);
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList { error });
    QCOMPARE(readFile(PackFile), probe ? partial : QByteArray());
}

void TestDownload::steadyTransferOutlastsTheStallBound()
{
    // About 1.5 s in 64 KiB pieces: longer than the bound, but every window brings progress.
    const QByteArray body = packBytes(3 * 1024 * 1024);
    TestHttpResponse steady = TestHttpResponse::ok(body);
    steady.chunkDelayMs = 30;
    server->setRoute(PackTarget, steady);
    Worker worker;
    worker.setStallTimeout(StallBoundMs);
    SignalLog log(&worker);
    QVERIFY(download(worker, root));
    QCOMPARE(log.filtered(QStringLiteral("error:")), QStringList());
    QCOMPARE(readFile(PackFile), body);
}

void TestDownload::stopDuringTheTransferKeepsThePartialPack()
{
    const QByteArray body = packBytes(2 * 1024 * 1024);
    TestHttpResponse slow = TestHttpResponse::ok(body);
    slow.chunkSize = 64 * 1024;
    slow.chunkDelayMs = 20;
    server->setRoute(PackTarget, slow);

    Worker worker;
    SignalLog log(&worker);
    connect(&worker, &Worker::progressFileChanged, this, [&worker](qlonglong done) {
        if (done > 0)
            QTimer::singleShot(0, &worker, &Worker::stopAnyWork);
    });
    QVERIFY(!download(worker, root));
    QVERIFY(worker.failed);
    const QStringList errors = log.filtered(QStringLiteral("error:"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(
        errors.first().contains(QStringLiteral("cancel"), Qt::CaseInsensitive), qPrintable(errors.first()));
    const qint64 partial = QFileInfo(PackFile).size();
    QVERIFY(partial > 0 && partial < body.size());
    QCOMPARE(readFile(PackFile), body.left(static_cast<int>(partial)));

    server->setRoute(PackTarget, TestHttpResponse::ok(body));
    server->clearRequests();
    Worker nextRun;
    QVERIFY(download(nextRun, root));
    QCOMPARE(packRequests(*server),
        (QStringList { QStringLiteral("HEAD"), QStringLiteral("GET bytes=%1-").arg(partial) }));
    QCOMPARE(readFile(PackFile), body);
}

void TestDownload::droppedConnectionIsResumedNextTime()
{
    const QByteArray body = packBytes(2 * 1024 * 1024);
    TestHttpResponse dropping = TestHttpResponse::ok(body);
    dropping.dropAfter = 700000;
    server->setRoute(PackTarget, dropping);
    Worker worker;
    SignalLog log(&worker);
    QVERIFY(!download(worker, root));
    QCOMPARE(log.filtered(QStringLiteral("error:")).size(), 1);
    QCOMPARE(readFile(PackFile), body.left(700000));

    server->setRoute(PackTarget, TestHttpResponse::ok(body));
    Worker nextRun;
    QVERIFY(download(nextRun, root));
    QCOMPARE(readFile(PackFile), body);
}

void TestDownload::failedWriteIsReported()
{
    QVERIFY(QDir().mkdir(QStringLiteral("system")));
    // Every write to /dev/full fails with "No space left on device".
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), PackFile));
    TestHttpResponse answer = TestHttpResponse::ok(packBytes(512 * 1024));
    answer.acceptRanges = false;
    server->setRoute(PackTarget, answer);

    Worker worker;
    SignalLog log(&worker);
    QVERIFY(!download(worker, root));
    const QStringList errors = log.filtered(QStringLiteral("error:"));
    QCOMPARE(errors.size(), 2);
    QFile full(QStringLiteral("/dev/full"));
    QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(full.write("x", 1), qint64(-1));
    QCOMPARE(errors.first(), QStringLiteral("error:") + full.errorString());
    QVERIFY2(
        errors.last().contains(QStringLiteral("cancel"), Qt::CaseInsensitive), qPrintable(errors.last()));
}

void TestDownload::redirectLoopIsReported()
{
    server->setRoute(PackTarget, TestHttpResponse::redirect(PackTarget));
    Worker worker;
    SignalLog log(&worker);
    QVERIFY(!download(worker, root));
    QCOMPARE(log.filtered(QStringLiteral("error:")).size(), 1);
    QVERIFY(worker.failed);
    QCOMPARE(readFile(PackFile), QByteArray());
}

void TestDownload::patchRootJoinsThePackPath_data()
{
    QTest::addColumn<QString>("rootPath");
    QTest::addColumn<QByteArray>("requested");
    QTest::addColumn<bool>("found");
    QTest::newRow("root with final slash") << QStringLiteral("/v1/") << PackTarget << true;
    QTest::newRow("root with dot segments") << QStringLiteral("/v0/../v1/./") << PackTarget << true;
    QTest::newRow("root without final slash")
        << QStringLiteral("/v1") << QByteArray("/v1./system/a.dat.1a2b3c4d.pack") << false;
}

void TestDownload::patchRootJoinsThePackPath()
{
    QFETCH(QString, rootPath);
    QFETCH(QByteArray, requested);
    QFETCH(bool, found);
    server->setRoute(PackTarget, TestHttpResponse::ok("pack"));
    Worker worker;
    QCOMPARE(download(worker, server->url(rootPath)), found);
    QCOMPARE(server->requestedPaths(), QList<QByteArray> { requested });
    QVERIFY(QDir(QStringLiteral("system")).exists());
}

void TestDownload::stopBeforeTheCallDoesNothing()
{
    server->setRoute(PackTarget, TestHttpResponse::ok("pack"));
    Worker worker;
    worker.stopRequested = true;
    SignalLog log(&worker);
    QVERIFY(!download(worker, root));
    QCOMPARE(log.lines, QStringList());
    QCOMPARE(server->requests().size(), 0);
    QVERIFY(!QDir(QStringLiteral("system")).exists());
}

void TestDownload::onlyWebAddressesAreFetched_data()
{
    QTest::addColumn<QString>("rootPath");
    QTest::addColumn<QString>("refusedUrl");
    // A local copy of the pack where a file: root would find it.
    const QString local = gameDir->filePath(QStringLiteral("local"));
    QTest::newRow("file") << QUrl::fromLocalFile(local).toString()
            + QLatin1Char(
                '/') << QUrl::fromLocalFile(local + QStringLiteral("/system/a.dat.1a2b3c4d.pack")).toString();
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/v1/")
                         << QStringLiteral("ftp://127.0.0.1/v1/system/a.dat.1a2b3c4d.pack");
    QTest::newRow("no scheme") << QString() << QStringLiteral("./system/a.dat.1a2b3c4d.pack");
}

void TestDownload::onlyWebAddressesAreFetched()
{
    QFETCH(QString, rootPath);
    QFETCH(QString, refusedUrl);
    QVERIFY(writeFile(gameDir->filePath(QStringLiteral("local/system/a.dat.1a2b3c4d.pack")), "a local file"));
    Worker worker;
    SignalLog log(&worker);
    QVERIFY(!download(worker, rootPath));
    QCOMPARE(log.lines,
        (QStringList { QStringLiteral("status:Downloading system\\a.dat"),
            QStringLiteral("error:Packs are fetched over HTTP or HTTPS only: ") + refusedUrl }));
    QVERIFY(worker.failed);
    QVERIFY(!QDir(QStringLiteral("system")).exists());
}

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
