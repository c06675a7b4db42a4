// The launcher's reply fails as the network layer's own reply does: each failure is run on
// both, side by side, and ours must give the same code and say at least what that one says.
#include "FinishedReply.h"
#include "LauncherNetworkManager.h"
#include "MicrosocksRunner.h"
#include "OwnNetwork.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TinyproxyRunner.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

const int waitMs = replyWaitMs;
bool ownNetwork = false;

enum Target { Mirror, TlsMirror, WrongNameTlsMirror, ClosingMirror, NobodyListening, UnknownHost };
enum Proxy {
    NoProxy,
    HttpProxyWithPassword,
    SocksWithPassword,
    HttpProxyWithoutCredentials,
    HttpProxyWrongPassword,
    SocksWrongPassword,
    HttpProxyNobody,
    SocksNobody,
    HttpProxyUnknown,
    SocksUnknown
};

/// Accepts connections and closes each at once.
class ClosingServer : public QTcpServer
{
public:
    ClosingServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                socket->disconnectFromHost();
                connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost);
    }
};

quint16 unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

struct Outcome
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString text;
    bool finished = false;
};

Outcome run(QNetworkAccessManager* manager, const QNetworkRequest& request)
{
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    Outcome outcome;
    outcome.finished = waitForFinished(reply.get(), waitMs);
    outcome.error = reply->error();
    outcome.text = reply->errorString();
    return outcome;
}

} // namespace

Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(Proxy)

class TestHttpErrors : public QObject
{
    Q_OBJECT

private:
    TestCertificates certificates;
    TestCertificates wrongNameCertificates;
    TestHttpServer mirror;
    TestHttpServer tlsMirror;
    TestHttpServer wrongNameTlsMirror;
    ClosingServer closingServer;
    TinyproxyRunner tinyproxy { QStringLiteral("player"), QStringLiteral("right") };
    MicrosocksRunner microsocks { QStringLiteral("player"), QStringLiteral("right") };

private slots:
    void initTestCase()
    {
        QVERIFY2(certificates.make({ QStringLiteral("127.0.0.1") }), qPrintable(certificates.errorString()));
        QVERIFY2(wrongNameCertificates.make({ QStringLiteral("mirror.example") }),
            qPrintable(wrongNameCertificates.errorString()));
        tlsMirror.setTls(certificates.server(), certificates.serverKey());
        wrongNameTlsMirror.setTls(wrongNameCertificates.server(), wrongNameCertificates.serverKey());
        for (TestHttpServer* server : { &mirror, &tlsMirror, &wrongNameTlsMirror }) {
            QVERIFY(server->start());
            for (const int status : { 400, 401, 403, 404, 405, 409, 410, 416, 418, 500, 501, 502, 503 })
                server->setRoute("/" + QByteArray::number(status), TestHttpResponse::htmlError(status));
            TestHttpResponse stalled = TestHttpResponse::ok(QByteArray(1000, 'x'));
            stalled.stallAfter = 10;
            server->setRoute("/stalled", stalled);
        }
        QVERIFY2(tinyproxy.start(), qPrintable(tinyproxy.errorString()));
        QVERIFY2(microsocks.start(), qPrintable(microsocks.errorString()));
    }

    void failsAsTheNetworkLayersReply_data()
    {
        QTest::addColumn<Target>("target");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Proxy>("proxy");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<int>("transferTimeoutMs");
        QTest::addColumn<int>("error");

        QTest::newRow("connection refused")
            << NobodyListening << "/x" << NoProxy << true << 0 << int(QNetworkReply::ConnectionRefusedError);
        QTest::newRow("host not found")
            << UnknownHost << "/x" << NoProxy << true << 0 << int(QNetworkReply::HostNotFoundError);
        QTest::newRow("closed before answering")
            << ClosingMirror << "/x" << NoProxy << true << 0 << int(QNetworkReply::RemoteHostClosedError);
        QTest::newRow("transfer timeout")
            << Mirror << "/stalled" << NoProxy << true << 300 << int(QNetworkReply::OperationCanceledError);
        QTest::newRow("tls: untrusted")
            << TlsMirror << "/x" << NoProxy << false << 0 << int(QNetworkReply::SslHandshakeFailedError);
        QTest::newRow("tls: wrong name") << WrongNameTlsMirror << "/x" << NoProxy << true << 0
                                         << int(QNetworkReply::SslHandshakeFailedError);
        QTest::newRow("tls: untrusted through an http tunnel")
            << TlsMirror << "/x" << HttpProxyWithPassword << false << 0
            << int(QNetworkReply::SslHandshakeFailedError);
        QTest::newRow("tls: untrusted through socks5") << TlsMirror << "/x" << SocksWithPassword << false << 0
                                                       << int(QNetworkReply::SslHandshakeFailedError);
        const QList<QPair<int, QNetworkReply::NetworkError>> statuses {
            { 400, QNetworkReply::ProtocolInvalidOperationError },
            { 401, QNetworkReply::AuthenticationRequiredError },
            { 403, QNetworkReply::ContentAccessDenied },
            { 404, QNetworkReply::ContentNotFoundError },
            { 405, QNetworkReply::ContentOperationNotPermittedError },
            { 409, QNetworkReply::ContentConflictError },
            { 410, QNetworkReply::ContentGoneError },
            { 416, QNetworkReply::UnknownContentError },
            { 418, QNetworkReply::ProtocolInvalidOperationError },
            { 500, QNetworkReply::InternalServerError },
            { 501, QNetworkReply::OperationNotImplementedError },
            { 502, QNetworkReply::UnknownServerError },
            { 503, QNetworkReply::ServiceUnavailableError },
        };
        for (const auto& [status, error] : statuses) {
            QTest::addRow("server replies %d", status)
                << Mirror << QStringLiteral("/%1").arg(status) << NoProxy << true << 0 << int(error);
        }
        QTest::newRow("server replies 404 over tls")
            << TlsMirror << "/404" << NoProxy << true << 0 << int(QNetworkReply::ContentNotFoundError);
        QTest::newRow("http proxy asks, none given (tunnel)")
            << TlsMirror << "/x" << HttpProxyWithoutCredentials << true << 0
            << int(QNetworkReply::ProxyAuthenticationRequiredError);
        QTest::newRow("http proxy asks, none given (plain)")
            << Mirror << "/x" << HttpProxyWithoutCredentials << true << 0
            << int(QNetworkReply::ProxyAuthenticationRequiredError);
        // tinyproxy answers a wrong password with 401.
        QTest::newRow("http proxy refuses the password (tunnel)")
            << TlsMirror << "/x" << HttpProxyWrongPassword << true << 0
            << int(QNetworkReply::UnknownNetworkError);
        QTest::newRow("http proxy refuses the password (plain)")
            << Mirror << "/x" << HttpProxyWrongPassword << true << 0
            << int(QNetworkReply::AuthenticationRequiredError);
        QTest::newRow("socks5 refuses the password") << Mirror << "/x" << SocksWrongPassword << true << 0
                                                     << int(QNetworkReply::ProxyAuthenticationRequiredError);
        QTest::newRow("http proxy refused (tunnel)")
            << TlsMirror << "/x" << HttpProxyNobody << true << 0 << int(QNetworkReply::UnknownNetworkError);
        QTest::newRow("socks5 proxy refused")
            << Mirror << "/x" << SocksNobody << true << 0 << int(QNetworkReply::UnknownNetworkError);
        QTest::newRow("http proxy not found (tunnel)")
            << TlsMirror << "/x" << HttpProxyUnknown << true << 0 << int(QNetworkReply::HostNotFoundError);
        QTest::newRow("socks5 proxy not found")
            << Mirror << "/x" << SocksUnknown << true << 0 << int(QNetworkReply::HostNotFoundError);
        QTest::newRow("socks5 proxy refused (tls)")
            << TlsMirror << "/x" << SocksNobody << true << 0 << int(QNetworkReply::UnknownNetworkError);
    }

    void failsAsTheNetworkLayersReply()
    {
        QFETCH(Target, target);
        QFETCH(QString, path);
        QFETCH(Proxy, proxy);
        QFETCH(bool, trusted);
        QFETCH(int, transferTimeoutMs);
        QFETCH(int, error);
        if ((target == UnknownHost || proxy == HttpProxyUnknown || proxy == SocksUnknown) && !ownNetwork)
            QSKIP("a name that no resolver knows is looked up only in a network namespace of its own");

        QUrl url;
        switch (target) {
        case Mirror:
            url = QUrl(mirror.url(path));
            break;
        case TlsMirror:
            url = QUrl(tlsMirror.url(path));
            break;
        case WrongNameTlsMirror:
            url = QUrl(wrongNameTlsMirror.url(path));
            break;
        case ClosingMirror:
            url = QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(closingServer.serverPort()).arg(path));
            break;
        case NobodyListening:
            url = QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(unusedPort()).arg(path));
            break;
        case UnknownHost:
            url = QUrl(QStringLiteral("http://nowhere.invalid") + path);
            break;
        }
        QNetworkProxy networkProxy(QNetworkProxy::NoProxy);
        switch (proxy) {
        case NoProxy:
            break;
        case HttpProxyWithPassword:
            networkProxy = QNetworkProxy(QNetworkProxy::HttpProxy, tinyproxy.host(), tinyproxy.port(),
                QStringLiteral("player"), QStringLiteral("right"));
            break;
        case SocksWithPassword:
            networkProxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, microsocks.host(), microsocks.port(),
                QStringLiteral("player"), QStringLiteral("right"));
            break;
        case HttpProxyWithoutCredentials:
            networkProxy = QNetworkProxy(QNetworkProxy::HttpProxy, tinyproxy.host(), tinyproxy.port());
            break;
        case HttpProxyWrongPassword:
            networkProxy = QNetworkProxy(QNetworkProxy::HttpProxy, tinyproxy.host(), tinyproxy.port(),
                QStringLiteral("player"), QStringLiteral("wrong"));
            break;
        case SocksWrongPassword:
            networkProxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, microsocks.host(), microsocks.port(),
                QStringLiteral("player"), QStringLiteral("wrong"));
            break;
        case HttpProxyNobody:
            networkProxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), unusedPort());
            break;
        case SocksNobody:
            networkProxy
                = QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), unusedPort());
            break;
        case HttpProxyUnknown:
            networkProxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.invalid"), 3128);
            break;
        case SocksUnknown:
            networkProxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("proxy.invalid"), 1080);
            break;
        }
        QNetworkRequest request(url);
        if (trusted) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificate(certificates.authority());
            request.setSslConfiguration(tls);
        }
        if (transferTimeoutMs > 0)
            request.setTransferTimeout(transferTimeoutMs);

        QNetworkAccessManager qtManager;
        qtManager.setProxy(networkProxy);
        const Outcome reference = run(&qtManager, request);
        LauncherNetworkManager launcherManager;
        launcherManager.setProxy(networkProxy);
        const Outcome ours = run(&launcherManager, request);

        QVERIFY(reference.finished);
        QCOMPARE(int(reference.error), error);
        QVERIFY(ours.finished);
        QCOMPARE(ours.error, reference.error);
        QVERIFY2(ours.text.contains(reference.text),
            qPrintable(ours.text + QStringLiteral(" | ") + reference.text));
    }
};

int main(int argc, char** argv)
{
    ownNetwork = enterOwnNetwork();
    QCoreApplication app(argc, argv);
    TestHttpErrors test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_httperrors.moc"
