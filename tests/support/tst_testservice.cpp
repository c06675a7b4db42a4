#include "TestDnsServer.h"
#include "TestHttpServer.h"

#include <QDnsLookup>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int waitMs = 10000;

struct Fetched
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray header(const char* name) const { return headers.value(QByteArray(name).toLower()); }
    QMap<QByteArray, QByteArray> headers;
};

/// Runs one request on `manager` and waits for its end (bounded).
/// `method` is "GET" or "HEAD".
Fetched fetch(QNetworkAccessManager& manager, const QByteArray& method, const QString& url,
    const QByteArray& range = QByteArray(), bool followRedirects = true)
{
    QNetworkRequest request { QUrl(url) };
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply* reply = method == "HEAD" ? manager.head(request) : manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(waitMs);
    Fetched result;
    result.error = reply->isFinished() ? reply->error() : QNetworkReply::TimeoutError;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto& pair : reply->rawHeaderPairs())
        result.headers.insert(pair.first.toLower(), pair.second);
    reply->abort();
    delete reply;
    return result;
}

QList<QByteArrayList> lookupTxt(const QHostAddress& server, const QString& name, QDnsLookup::Error* error)
{
    QDnsLookup lookup(QDnsLookup::TXT, name, server);
    QSignalSpy finished(&lookup, &QDnsLookup::finished);
    lookup.lookup();
    finished.wait(30000);
    *error = lookup.isFinished() ? lookup.error() : QDnsLookup::OperationCancelledError;
    QList<QByteArrayList> records;
    for (const QDnsTextRecord& record : lookup.textRecords())
        records.append(record.values());
    return records;
}

} // namespace

class TestTestService : public QObject
{
    Q_OBJECT

private slots:
    void dnsAnswersRecordsAndLogsNames()
    {
        TestDnsServer dns;
        QVERIFY(dns.start());
        QVERIFY(dns.address().isLoopback());
        QVERIFY(dns.address() != QHostAddress(QHostAddress::LocalHost));
        const QByteArray longString(255, 'x');
        dns.addTxtRecord(QStringLiteral("Hosts.Example.Test"), { "um=first", "second" });
        dns.addTxtRecord(QStringLiteral("hosts.example.test"), { longString });
        dns.addTxtRecord(QStringLiteral("empty.example.test"), {});

        QDnsLookup::Error error;
        const QList<QByteArrayList> records
            = lookupTxt(dns.address(), QStringLiteral("hosts.example.test"), &error);
        QCOMPARE(error, QDnsLookup::NoError);
        QCOMPARE(records, (QList<QByteArrayList> { { "um=first", "second" }, { longString } }));

        const QList<QByteArrayList> empty
            = lookupTxt(dns.address(), QStringLiteral("empty.example.test"), &error);
        QCOMPARE(error, QDnsLookup::NoError);
        QCOMPARE(empty, (QList<QByteArrayList> { {} }));

        lookupTxt(dns.address(), QStringLiteral("unknown.example.test"), &error);
        QCOMPARE(error, QDnsLookup::NotFoundError);

        QCOMPARE(dns.queriedNames(),
            (QStringList { QStringLiteral("hosts.example.test"), QStringLiteral("empty.example.test"),
                QStringLiteral("unknown.example.test") }));
        dns.clearLog();
        QVERIFY(dns.queriedNames().isEmpty());
    }

    void dnsSilentNameNeverAnswers()
    {
        TestDnsServer dns;
        QVERIFY(dns.start());
        dns.addTxtRecord(QStringLiteral("quiet.example.test"), { "um=x" });
        dns.setSilent(QStringLiteral("quiet.example.test"));
        QDnsLookup::Error error;
        const QList<QByteArrayList> records
            = lookupTxt(dns.address(), QStringLiteral("quiet.example.test"), &error);
        QVERIFY(error != QDnsLookup::NoError);
        QVERIFY(records.isEmpty());
        QVERIFY(dns.queriedNames().contains(QStringLiteral("quiet.example.test")));
    }

    void httpRanges_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<QByteArray>("body");

        const int honour = TestHttpResponse::HonourRanges;
        QTest::newRow("no range") << honour << QByteArray() << 200 << QByteArray()
                                  << QByteArray("0123456789");
        QTest::newRow("open range") << honour << QByteArray("bytes=4-") << 206 << QByteArray("bytes 4-9/10")
                                    << QByteArray("456789");
        QTest::newRow("closed range")
            << honour << QByteArray("bytes=2-3") << 206 << QByteArray("bytes 2-3/10") << QByteArray("23");
        QTest::newRow("past the end")
            << honour << QByteArray("bytes=10-") << 416 << QByteArray("bytes */10") << QByteArray();
        QTest::newRow("ignored") << int(TestHttpResponse::IgnoreRanges) << QByteArray("bytes=4-") << 200
                                 << QByteArray() << QByteArray("0123456789");
        QTest::newRow("wrong start") << int(TestHttpResponse::WrongRangeStart) << QByteArray("bytes=4-")
                                     << 206 << QByteArray("bytes 0-9/10") << QByteArray("0123456789");
        QTest::newRow("rejected") << int(TestHttpResponse::RejectRanges) << QByteArray("bytes=4-") << 416
                                  << QByteArray("bytes */10") << QByteArray();
    }

    void httpRanges()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, range);
        TestHttpServer server;
        QVERIFY(server.start());
        TestHttpResponse response = TestHttpResponse::ok("0123456789");
        response.rangeMode = TestHttpResponse::RangeMode(mode);
        server.setRoute("/file", response);
        QNetworkAccessManager manager;
        const Fetched got = fetch(manager, "GET", server.url(QStringLiteral("/file")), range);
        QTEST(got.status, "status");
        QTEST(got.header("Content-Range"), "contentRange");
        QTEST(got.body, "body");
        QCOMPARE(server.requests().value(0).range, range);
    }

    void httpHeadLengthAndAcceptRanges()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        TestHttpResponse plain = TestHttpResponse::ok("abcdef");
        TestHttpResponse noLength = plain;
        noLength.headLength = TestHttpResponse::NoLength;
        noLength.acceptRanges = false;
        TestHttpResponse forged = plain;
        forged.headLength = TestHttpResponse::ForgedLength;
        forged.forgedLength = 1234;
        server.setRoute("/plain", plain);
        server.setRoute("/nolength", noLength);
        server.setRoute("/forged", forged);

        QNetworkAccessManager manager;
        Fetched got = fetch(manager, "HEAD", server.url(QStringLiteral("/plain")));
        QCOMPARE(got.header("Content-Length"), QByteArray("6"));
        QCOMPARE(got.header("Accept-Ranges"), QByteArray("bytes"));
        got = fetch(manager, "HEAD", server.url(QStringLiteral("/nolength")));
        QCOMPARE(got.status, 200);
        QVERIFY(!got.headers.contains("content-length"));
        QVERIFY(!got.headers.contains("accept-ranges"));
        got = fetch(manager, "HEAD", server.url(QStringLiteral("/forged")));
        QCOMPARE(got.header("Content-Length"), QByteArray("1234"));
        QCOMPARE(server.requests().value(2).method, QByteArray("HEAD"));
    }

    void httpErrorsAndRedirects()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        server.setRoute("/moved", TestHttpResponse::redirect("/target"));
        server.setRoute("/target", TestHttpResponse::ok("here"));
        server.setRoute("/loop-a", TestHttpResponse::redirect("/loop-b", 301));
        server.setRoute("/loop-b", TestHttpResponse::redirect("/loop-a", 301));
        server.setRoute("/broken", TestHttpResponse::htmlError(500));

        QNetworkAccessManager manager;
        Fetched got = fetch(manager, "GET", server.url(QStringLiteral("/missing")));
        QCOMPARE(got.error, QNetworkReply::ContentNotFoundError);
        QVERIFY(got.body.contains("<html>"));
        got = fetch(manager, "GET", server.url(QStringLiteral("/broken")));
        QCOMPARE(got.error, QNetworkReply::InternalServerError);
        got = fetch(manager, "GET", server.url(QStringLiteral("/moved")));
        QCOMPARE(got.error, QNetworkReply::NoError);
        QCOMPARE(got.body, QByteArray("here"));
        got = fetch(manager, "GET", server.url(QStringLiteral("/loop-a")));
        QCOMPARE(got.error, QNetworkReply::TooManyRedirectsError);
        QVERIFY(server.requestedPaths().contains("/loop-b"));
    }

    void httpSlowStalledAndDroppedBodies()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        const QByteArray body(4000, 'b');
        TestHttpResponse slow = TestHttpResponse::ok(body);
        slow.chunkSize = 1000;
        slow.chunkDelayMs = 20;
        TestHttpResponse dropped = TestHttpResponse::ok(body);
        dropped.dropAfter = 1500;
        TestHttpResponse stalled = TestHttpResponse::ok(body);
        stalled.stallAfter = 1000;
        server.setRoute("/slow", slow);
        server.setRoute("/dropped", dropped);
        server.setRoute("/stalled", stalled);

        QNetworkAccessManager manager;
        Fetched got = fetch(manager, "GET", server.url(QStringLiteral("/slow")));
        QCOMPARE(got.error, QNetworkReply::NoError);
        QCOMPARE(got.body, body);
        got = fetch(manager, "GET", server.url(QStringLiteral("/dropped")));
        QVERIFY(got.error != QNetworkReply::NoError);
        QCOMPARE(got.body.size(), 1500);

        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/stalled")))));
        QTRY_COMPARE_WITH_TIMEOUT(reply->bytesAvailable(), qint64(1000), waitMs);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(!finished.wait(300));
        reply->abort();
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        delete reply;
    }

    void httpKeepAliveAndDocumentRoot()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("sub dir")));
        QFile file(folder.filePath(QStringLiteral("sub dir/a.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("file content");
        file.close();

        TestHttpServer server;
        QVERIFY(server.start());
        TestHttpResponse behaviour;
        behaviour.acceptRanges = false;
        server.setDocumentRoot(folder.path(), behaviour);

        QNetworkAccessManager manager;
        Fetched got = fetch(manager, "GET", server.url(QStringLiteral("/sub%20dir/a.bin")));
        QCOMPARE(got.body, QByteArray("file content"));
        QVERIFY(!got.headers.contains("accept-ranges"));
        got = fetch(manager, "GET", server.url(QStringLiteral("/sub%20dir/a.bin")), "bytes=5-");
        QCOMPARE(got.body, QByteArray("content"));
        got = fetch(manager, "GET", server.url(QStringLiteral("/sub%20dir/../../escape")));
        QCOMPARE(got.error, QNetworkReply::ContentNotFoundError);
        QCOMPARE(server.connectionCount(), 1);

        server.setKeepAlive(false);
        fetch(manager, "GET", server.url(QStringLiteral("/sub%20dir/a.bin")));
        fetch(manager, "GET", server.url(QStringLiteral("/sub%20dir/a.bin")));
        QCOMPARE(server.connectionCount(), 2);
        const TestHttpRequest last = server.requests().last();
        QCOMPARE(last.connection, 2);
        QCOMPARE(last.header("host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    }

    void httpServesAWorkerThread()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        server.setRoute("/x", TestHttpResponse::ok("from a thread"));
        QByteArray body;
        QThread* thread = QThread::create([&] {
            QNetworkAccessManager manager;
            body = fetch(manager, "GET", server.url(QStringLiteral("/x"))).body;
        });
        thread->start();
        QVERIFY(thread->wait(waitMs));
        delete thread;
        QCOMPARE(body, QByteArray("from a thread"));
    }
};

QTEST_GUILESS_MAIN(TestTestService)
#include "tst_testservice.moc"
