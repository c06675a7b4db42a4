#include "MicrosocksRunner.h"
#include "TinyproxyRunner.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

/// Answers every request on loopback with a fixed body, so a request through a proxy has a target.
class OriginServer : public QTcpServer
{
public:
    OriginServer()
    {
        connect(this, &QTcpServer::newConnection, this, &OriginServer::answer);
        listen(QHostAddress::LocalHost, 0);
    }

private:
    void answer()
    {
        while (QTcpSocket* socket = nextPendingConnection()) {
            // A proxy may pass the request on in several pieces.
            auto received = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
                received->append(socket->readAll());
                if (!received->contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\norigin");
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
};

std::unique_ptr<ProxyRunner> makeRunner(const QString& kind, const QString& user, const QString& password)
{
    if (kind == QLatin1String("http"))
        return std::make_unique<TinyproxyRunner>(user, password);
    return std::make_unique<MicrosocksRunner>(user, password);
}

} // namespace

/// The proxy runners start the real programs, pass traffic, refuse wrong credentials and log.
class TestProxyRunners : public QObject
{
    Q_OBJECT

private slots:
    void relaysAndLogs_data();
    void relaysAndLogs();
};

void TestProxyRunners::relaysAndLogs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("clientPassword");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("logged");

    QTest::newRow("http, no auth") << "http"
                                   << ""
                                   << ""
                                   << "" << true << "GET http://127.0.0.1:";
    QTest::newRow("http, basic auth") << "http"
                                      << "kes"
                                      << "pw1"
                                      << "pw1" << true << "GET http://127.0.0.1:";
    QTest::newRow("http, wrong password") << "http"
                                          << "kes"
                                          << "pw1"
                                          << "bad" << false << "Request";
    QTest::newRow("socks5, user") << "socks5"
                                  << "kes"
                                  << "pw2"
                                  << "pw2" << true << "connected to 127.0.0.1:";
    QTest::newRow("socks5, wrong password") << "socks5"
                                            << "kes"
                                            << "pw2"
                                            << "bad" << false << "";
}

void TestProxyRunners::relaysAndLogs()
{
    QFETCH(QString, kind);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, clientPassword);
    QFETCH(bool, accepted);
    QFETCH(QString, logged);

    OriginServer origin;
    QVERIFY(origin.isListening());
    const std::unique_ptr<ProxyRunner> runner = makeRunner(kind, user, password);
    QVERIFY2(runner->start(), qPrintable(runner->errorString()));

    QNetworkAccessManager manager;
    manager.setProxy(
        QNetworkProxy(kind == QLatin1String("http") ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy,
            runner->host(), runner->port(), user, clientPassword));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/probe.txt").arg(origin.serverPort()));
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY2(finished.wait(10000), qPrintable(runner->log()));

    if (accepted) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("origin"));
    } else {
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QVERIFY(!reply->errorString().isEmpty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(runner->log().contains(logged), 5000);
    reply->deleteLater();

    runner->stop();
    QVERIFY(!runner->isRunning());
}

QTEST_GUILESS_MAIN(TestProxyRunners)
#include "tst_proxyrunners.moc"
