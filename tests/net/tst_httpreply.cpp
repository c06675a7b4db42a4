#include "FinishedReply.h"
#include "HttpReply.h"
#include "LauncherNetworkManager.h"
#include "TestHttpServer.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

/// Answers every request with the same bytes, as written; then closes the connection, or
/// (`closeOnSecondRequest`) keeps it until a second request comes on it and closes it unanswered,
/// as a server does whose kept connection timed out just as the client reused it.
class CannedServer : public QObject
{
public:
    CannedServer(QByteArray answer, bool closeAfterAnswer, bool closeOnSecondRequest = false)
        : answer(std::move(answer))
        , closeAfterAnswer(closeAfterAnswer)
        , closeOnSecondRequest(closeOnSecondRequest)
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                auto requests = std::make_shared<int>(0);
                connect(socket, &QIODevice::readyRead, socket, [this, socket, requests] {
                    pending[socket] += socket->readAll();
                    while (pending[socket].contains("\r\n\r\n")) {
                        pending[socket].remove(0, pending[socket].indexOf("\r\n\r\n") + 4);
                        if (++*requests == 2 && this->closeOnSecondRequest) {
                            socket->disconnectFromHost();
                            return;
                        }
                        socket->write(this->answer);
                        if (this->closeAfterAnswer)
                            socket->disconnectFromHost();
                    }
                });
                connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/x")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
    }

    int connections = 0;

private:
    QTcpServer server;
    QByteArray answer;
    bool closeAfterAnswer;
    bool closeOnSecondRequest;
    QHash<QTcpSocket*, QByteArray> pending;
};

} // namespace

class TestHttpReply : public QObject
{
    Q_OBJECT

private slots:
    void answerIsTaken_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<bool>("head");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");

        const int ok = QNetworkReply::NoError;
        const int protocol = QNetworkReply::ProtocolFailure;
        QTest::newRow("by its length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                       << false << false << 200 << QByteArray("hello") << ok;
        QTest::newRow("in chunks, with an extension and a trailer")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n "
                          "world\r\n0\r\nX-T: 1\r\n\r\n")
            << false << false << 200 << QByteArray("hello world") << ok;
        QTest::newRow("until the connection ends") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello") << true
                                                   << false << 200 << QByteArray("hello") << ok;
        QTest::newRow("after an interim answer")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            << false << false << 200 << QByteArray("ok") << ok;
        QTest::newRow("line feeds alone") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << false
                                          << false << 200 << QByteArray("ok") << ok;
        QTest::newRow("head: a length and no body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n") << false << true << 200
            << QByteArray() << ok;
        QTest::newRow("an error keeps its body")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone") << false << false << 404
            << QByteArray("gone") << int(QNetworkReply::ContentNotFoundError);
        QTest::newRow("shorter than its length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello") << true << false << 200
            << QByteArray("hello") << int(QNetworkReply::RemoteHostClosedError);
        QTest::newRow("chunks cut off by the close")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3") << true
            << false << 200 << QByteArray("hello") << int(QNetworkReply::RemoteHostClosedError);
        QTest::newRow("no answer before the close") << QByteArray() << true << false << 0 << QByteArray()
                                                    << int(QNetworkReply::RemoteHostClosedError);
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9\r\n\r\n") << false << false << 0
                                  << QByteArray() << protocol;
        QTest::newRow("a length that is no number")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello") << false << false << 200
            << QByteArray() << protocol;
        QTest::newRow("a chunk size that is no number")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n") << false
            << false << 200 << QByteArray() << protocol;
        QTest::newRow("a head over its bound") << QByteArray("HTTP/1.1 200 OK\r\nX-Filler: ")
                + QByteArray(HttpResponseParser::MaxHeadBytes + 10, 'a')
                                               << false << false << 0 << QByteArray() << protocol;
    }

    void answerIsTaken()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, closeAfter);
        QFETCH(bool, head);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, error);

        CannedServer server(answer, closeAfter);
        LauncherNetworkManager manager;
        const QNetworkRequest request(server.url());
        std::unique_ptr<QNetworkReply> reply(head ? manager.head(request) : manager.get(request));
        QByteArray received;
        connect(reply.get(), &QIODevice::readyRead, this, [&] { received += reply->readAll(); });
        QVERIFY(waitForFinished(reply.get()));
        received += reply->readAll();

        QCOMPARE(int(reply->error()), error);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QCOMPARE(received, body);
        if (head)
            QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 100);
    }

    void keptConnectionServesTheNextRequests()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        server.setRoute("/a", TestHttpResponse::ok("first"));
        server.setRoute("/b", TestHttpResponse::ok("second"));
        LauncherNetworkManager manager;
        for (const char* path : { "/a", "/b", "/a" }) {
            std::unique_ptr<QNetworkReply> reply(
                manager.get(QNetworkRequest(QUrl(server.url(QLatin1String(path))))));
            QVERIFY(waitForFinished(reply.get()));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray(path == QByteArray("/b") ? "second" : "first"));
        }
        QCOMPARE(server.connectionCount(), 1);

        // A server that ends each connection after its answer ("Connection: close") gets a new
        // one each time: the kept one serves once more, then two new ones.
        server.setKeepAlive(false);
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<QNetworkReply> reply(
                manager.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/a"))))));
            QVERIFY(waitForFinished(reply.get()));
            QCOMPARE(reply->readAll(), QByteArray("first"));
        }
        QCOMPARE(server.connectionCount(), 3);
    }

    void connectionIsKeptOnlyAfterTrustedFraming_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("connections");

        QTest::newRow("1.1 by its length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << 1;
        QTest::newRow("1.1 in chunks")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n") << 1;
        QTest::newRow("1.0 in chunks")
            << QByteArray("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
            << 2;
        QTest::newRow("chunks and a length") << QByteArray(
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
                                             << 2;
    }

    void connectionIsKeptOnlyAfterTrustedFraming()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, connections);

        CannedServer server(answer, false);
        LauncherNetworkManager manager;
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url())));
            QVERIFY(waitForFinished(reply.get()));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("ok"));
        }
        QCOMPARE(server.connections, connections);
    }

    void connectionClosedOnReuseIsTriedAgainAnew()
    {
        CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true);
        LauncherNetworkManager manager;
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url())));
            QVERIFY(waitForFinished(reply.get()));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("ok"));
        }
        QCOMPARE(server.connections, 2);
    }

    void redirectsFollowThePolicy_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("endPath");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("followed") << QStringLiteral("/moved") << true << int(QNetworkReply::NoError)
                                  << QStringLiteral("/target") << QByteArray("here");
        QTest::newRow("left to the caller")
            << QStringLiteral("/moved") << false << int(QNetworkReply::NoError) << QStringLiteral("/moved")
            << QByteArray("<moved>");
        QTest::newRow("in a circle") << QStringLiteral("/circle") << true
                                     << int(QNetworkReply::TooManyRedirectsError) << QStringLiteral("/circle")
                                     << QByteArray();
    }

    void redirectsFollowThePolicy()
    {
        QFETCH(QString, path);
        QFETCH(bool, follow);
        QFETCH(int, error);
        QFETCH(QString, endPath);
        QFETCH(QByteArray, body);

        TestHttpServer server;
        QVERIFY(server.start());
        TestHttpResponse moved = TestHttpResponse::redirect("target", 301);
        moved.body = "<moved>";
        server.setRoute("/moved", moved);
        server.setRoute("/circle", TestHttpResponse::redirect("/circle"));
        server.setRoute("/target", TestHttpResponse::ok("here"));
        LauncherNetworkManager manager;
        QNetworkRequest request(QUrl(server.url(path)));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
            follow ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
        request.setMaximumRedirectsAllowed(5);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QVERIFY(waitForFinished(reply.get()));

        QCOMPARE(int(reply->error()), error);
        QCOMPARE(reply->url().path(), endPath);
        QCOMPARE(reply->readAll(), body);
        if (!follow)
            QCOMPARE(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl(),
                QUrl(QStringLiteral("target")));
    }

    void requestTargetStartsWithASlash_data()
    {
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QByteArray>("target");

        QTest::newRow("no path") << QString() << QByteArray("/");
        QTest::newRow("no path, a query") << QStringLiteral("?x=1") << QByteArray("/?x=1");
        QTest::newRow("a path and a query") << QStringLiteral("/a?x=1#f") << QByteArray("/a?x=1");
    }

    void requestTargetStartsWithASlash()
    {
        QFETCH(QString, rest);
        QFETCH(QByteArray, target);

        TestHttpServer server;
        QVERIFY(server.start());
        server.setRoute(target, TestHttpResponse::ok("ok"));
        // The network layer's own reply beside this one.
        LauncherNetworkManager launcher;
        QNetworkAccessManager reference;
        for (QNetworkAccessManager* manager :
            { static_cast<QNetworkAccessManager*>(&launcher), &reference }) {
            std::unique_ptr<QNetworkReply> reply(
                manager->get(QNetworkRequest(QUrl(server.baseUrl() + rest))));
            QVERIFY(waitForFinished(reply.get()));
            QCOMPARE(reply->readAll(), QByteArray("ok"));
            QCOMPARE(server.requestedPaths().last(), target);
        }
    }

    void headerAtFullSpeedLeavesTheManagerFree()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        TestHttpResponse endless;
        endless.endlessHeader = true;
        endless.chunkDelayMs = 0;
        endless.closeAfterMs = 60000;
        server.setRoute("/endless", endless);
        server.setRoute("/good", TestHttpResponse::ok("good"));
        LauncherNetworkManager manager;

        std::unique_ptr<QNetworkReply> hostile(
            manager.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/endless"))))));
        QVERIFY(waitForFinished(hostile.get()));
        QCOMPARE(hostile->error(), QNetworkReply::ProtocolFailure);
        QCOMPARE(hostile->errorString(), QStringLiteral("The server's answer has a header of over 64 KiB"));

        // The same manager serves the next request while the server still sends.
        std::unique_ptr<QNetworkReply> next(
            manager.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/good"))))));
        QVERIFY(waitForFinished(next.get()));
        QCOMPARE(next->readAll(), QByteArray("good"));
    }

    void closeAfterTheAnswerLosesNoByte_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("readBuffer");

        const QByteArray body = QByteArray(3000, 'x') + "end";
        const QByteArray byLength = "HTTP/1.1 200 OK\r\nContent-Length: 3003\r\n\r\n" + body;
        const QByteArray inChunks
            = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nbbb\r\n" + body + "\r\n0\r\n\r\n";
        const QByteArray untilClose = "HTTP/1.0 200 OK\r\n\r\n" + body;
        for (const qint64 readBuffer : { 1, 1000 }) {
            QTest::addRow("by its length, buffer %lld", readBuffer) << byLength << body << readBuffer;
            QTest::addRow("in chunks, buffer %lld", readBuffer) << inChunks << body << readBuffer;
            QTest::addRow("until the end, buffer %lld", readBuffer) << untilClose << body << readBuffer;
        }
        // More than the socket reads ahead: the rest waits in the system's buffers.
        const QByteArray large = QByteArray(4 * 1024 * 1024 - 3, 'x') + "end";
        QTest::newRow("4 MiB by its length, buffer 1000")
            << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(large.size()) + "\r\n\r\n" + large
            << large << qint64(1000);
        QTest::newRow("4 MiB until the end, buffer 1000")
            << "HTTP/1.0 200 OK\r\n\r\n" + large << large << qint64(1000);
    }

    void closeAfterTheAnswerLosesNoByte()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, body);
        QFETCH(qint64, readBuffer);

        CannedServer server(answer, true);
        LauncherNetworkManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url())));
        reply->setReadBufferSize(readBuffer);
        QByteArray received;
        connect(reply.get(), &QIODevice::readyRead, this, [&] { received += reply->readAll(); });
        QVERIFY(waitForFinished(reply.get()));
        received += reply->readAll();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(received == body);
    }

    void readBufferBoundsTheBodyHeld()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        TestHttpResponse endless = TestHttpResponse::ok(QByteArray(64 * 1024, 'x'));
        endless.endless = true;
        server.setRoute("/endless", endless);
        LauncherNetworkManager manager;
        const qint64 bound = 100 * 1000;

        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/endless"))))));
        reply->setReadBufferSize(bound);
        qint64 taken = 0;
        for (int round = 0; round < 3; ++round) {
            // Nobody reads for a while: what the reply holds stays within its bound.
            QTest::qWait(300);
            QVERIFY(reply->bytesAvailable() > 0);
            QVERIFY2(reply->bytesAvailable() <= bound, qPrintable(QString::number(reply->bytesAvailable())));
            taken += reply->readAll().size();
        }
        QVERIFY(taken > 2 * bound);
        QVERIFY(!reply->isFinished());

        reply->abort();
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    }

    void longBodyIsReadAheadWithinItsBound_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("kept");

        // Long enough to be read in a thread of its own, with a different byte every 251.
        QByteArray body(12 * 1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < body.size(); ++i)
            body[i] = char(i % 251);
        QTest::newRow("by its length, kept")
            << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body
            << true;
        QTest::newRow("until the end") << "HTTP/1.0 200 OK\r\n\r\n" + body << false;
    }

    void longBodyIsReadAheadWithinItsBound()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, kept);

        CannedServer server(answer, !kept);
        LauncherNetworkManager manager;
        const qint64 bound = 100 * 1000;
        const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        for (int request = 0; request < (kept ? 2 : 1); ++request) {
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url())));
            reply->setReadBufferSize(bound);
            QByteArray received;
            qint64 mostHeld = 0;
            bool pausedMidBody = false;
            connect(reply.get(), &QIODevice::readyRead, this, [&] {
                mostHeld = qMax(mostHeld, reply->bytesAvailable());
                // Once, well into the body, nobody reads for a while.
                if (!pausedMidBody && received.size() > 6 * 1024 * 1024) {
                    pausedMidBody = true;
                    QTest::qWait(200);
                    mostHeld = qMax(mostHeld, reply->bytesAvailable());
                }
                received += reply->readAll();
            });
            QVERIFY(waitForFinished(reply.get()));
            received += reply->readAll();
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QVERIFY(pausedMidBody);
            QVERIFY2(mostHeld <= bound, qPrintable(QString::number(mostHeld)));
            QVERIFY(received == body);
        }
        // The connection whose body was read to its end served the second request.
        QCOMPARE(server.connections, 1);
    }

    void longBodyCutShortEnds_data()
    {
        QTest::addColumn<bool>("serverCloses");
        QTest::addColumn<bool>("deleteOnly");
        QTest::addColumn<int>("error");

        QTest::newRow("server closes") << true << false << int(QNetworkReply::RemoteHostClosedError);
        QTest::newRow("abort") << false << false << int(QNetworkReply::OperationCanceledError);
        QTest::newRow("deleted unfinished") << false << true << int(QNetworkReply::NoError);
    }

    void longBodyCutShortEnds()
    {
        QFETCH(bool, serverCloses);
        QFETCH(bool, deleteOnly);
        QFETCH(int, error);

        // Announces 64 MiB, sends 10.
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(64 * 1024 * 1024)
            + "\r\n\r\n" + QByteArray(10 * 1024 * 1024, 'x');
        CannedServer server(answer, serverCloses);
        LauncherNetworkManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url())));
        qint64 received = 0;
        connect(reply.get(), &QIODevice::readyRead, this, [&] {
            received += reply->readAll().size();
            // Past the point where the body is read in a thread of its own.
            if (!serverCloses && received > 8 * 1024 * 1024) {
                if (deleteOnly)
                    reply.reset();
                else
                    reply->abort();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(!reply || reply->isFinished(), 10000);
        if (deleteOnly) {
            QVERIFY(!reply);
            return;
        }
        QCOMPARE(int(reply->error()), error);
        QVERIFY(received > 8 * 1024 * 1024);
        QVERIFY(received <= 10 * 1024 * 1024);
    }

    void longBodyHandsOnBytesThatTrickleIn_data()
    {
        QTest::addColumn<bool>("byLength");

        QTest::newRow("by its length") << true;
        QTest::newRow("until the end") << false;
    }

    // A long body is signalled a block at a time; what comes below a block still arrives.
    void longBodyHandsOnBytesThatTrickleIn()
    {
        QFETCH(bool, byLength);

        // Stops a little past 5 MiB, in the middle of a block, and keeps the connection.
        const qint64 sent = 5 * 1024 * 1024 + 1000;
        QByteArray answer = "HTTP/1.1 200 OK\r\n";
        if (byLength)
            answer += "Content-Length: " + QByteArray::number(8 * 1024 * 1024) + "\r\n";
        answer += "\r\n" + QByteArray(int(sent), 'x');
        CannedServer server(answer, false);
        LauncherNetworkManager manager;
        const std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url())));
        qint64 received = 0;
        connect(reply.get(), &QIODevice::readyRead, this, [&] { received += reply->readAll().size(); });
        QTRY_COMPARE_WITH_TIMEOUT(received, sent, 10000);
        QVERIFY(!reply->isFinished());
    }

    // The connection kept after a long body serves an answer far shorter than a block.
    void shortAnswerAfterALongBodyOnItsConnection()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        server.setRoute("/long", TestHttpResponse::ok(QByteArray(6 * 1024 * 1024, 'x')));
        server.setRoute("/short", TestHttpResponse::ok("short"));
        LauncherNetworkManager manager;
        for (const QString& path : { QStringLiteral("/long"), QStringLiteral("/short") }) {
            const std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(server.url(path)))));
            QVERIFY2(waitForFinished(reply.get()), qPrintable(path));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
        }
        QCOMPARE(server.connectionCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHttpReply)
#include "tst_httpreply.moc"
