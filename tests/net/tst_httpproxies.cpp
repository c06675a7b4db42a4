// Requests through proxies on loopback: the proxy's challenge answered as it asks (Basic,
// Digest, NTLM) and nothing sent before it asks, HTTPS tunnels, and a proxy change that reaches
// the connections kept from before.
#include "FinishedReply.h"
#include "LauncherNetworkManager.h"
#include "ManagerProxy.h"
#include "MicrosocksRunner.h"
#include "SquidRunner.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "TinyproxyRunner.h"

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

constexpr int waitMs = replyWaitMs;
const QString user = QStringLiteral("player");
const QString password = QStringLiteral("s3cret-Pass");

enum ProxyProgram { Tinyproxy, SquidDigest, Microsocks };

std::unique_ptr<ProxyRunner> makeProxy(ProxyProgram program)
{
    switch (program) {
    case Tinyproxy:
        return std::make_unique<TinyproxyRunner>(user, password);
    case SquidDigest:
        return std::make_unique<SquidRunner>(user, password);
    case Microsocks:
        return std::make_unique<MicrosocksRunner>(user, password);
    }
    return nullptr;
}

/// Sends every request through `proxy` except those to the port `directPort`.
class AllButOnePortFactory : public QNetworkProxyFactory
{
public:
    AllButOnePortFactory(const QNetworkProxy& proxy, int directPort)
        : proxy(proxy)
        , directPort(directPort)
    {
    }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        if (query.peerPort() == directPort)
            return { QNetworkProxy(QNetworkProxy::NoProxy) };
        return { proxy };
    }

private:
    const QNetworkProxy proxy;
    const int directPort;
};

} // namespace

Q_DECLARE_METATYPE(ProxyProgram)
Q_DECLARE_METATYPE(QNetworkProxy::ProxyType)

class TestHttpProxies : public QObject
{
    Q_OBJECT

private:
    TestCertificates certificates;
    TestHttpServer mirror;
    TestHttpServer tlsMirror;

    QNetworkRequest request(bool tls, const QString& path) const
    {
        QNetworkRequest request(QUrl((tls ? tlsMirror : mirror).url(path)));
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(certificates.authority());
        request.setSslConfiguration(trusting);
        return request;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(certificates.make({ QStringLiteral("127.0.0.1") }), qPrintable(certificates.errorString()));
        tlsMirror.setTls(certificates.server(), certificates.serverKey());
        for (TestHttpServer* server : { &mirror, &tlsMirror }) {
            QVERIFY(server->start());
            server->setRoute("/a", TestHttpResponse::ok("first"));
            server->setRoute("/b", TestHttpResponse::ok("second"));
        }
    }

    void proxysChallengeIsAnswered_data()
    {
        QTest::addColumn<ProxyProgram>("program");
        QTest::addColumn<QNetworkProxy::ProxyType>("type");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("credentialsFromTheManager");

        const auto http = QNetworkProxy::HttpProxy;
        QTest::newRow("basic, http") << Tinyproxy << http << false << false;
        QTest::newRow("basic, https") << Tinyproxy << http << true << false;
        QTest::newRow("digest, http") << SquidDigest << http << false << false;
        QTest::newRow("digest, https") << SquidDigest << http << true << false;
        QTest::newRow("digest, http, from the manager's signal") << SquidDigest << http << false << true;
        QTest::newRow("digest, https, from the manager's signal") << SquidDigest << http << true << true;
        QTest::newRow("socks5, http") << Microsocks << QNetworkProxy::Socks5Proxy << false << false;
        QTest::newRow("socks5, https") << Microsocks << QNetworkProxy::Socks5Proxy << true << false;
    }

    void proxysChallengeIsAnswered()
    {
        QFETCH(ProxyProgram, program);
        QFETCH(QNetworkProxy::ProxyType, type);
        QFETCH(bool, tls);
        QFETCH(bool, credentialsFromTheManager);

        const std::unique_ptr<ProxyRunner> proxy = makeProxy(program);
        QVERIFY2(proxy->start(), qPrintable(proxy->errorString()));
        auto manager = std::make_unique<LauncherNetworkManager>();
        if (credentialsFromTheManager) {
            manager->setProxy(QNetworkProxy(type, proxy->host(), proxy->port()));
            connect(manager.get(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
                [](const QNetworkProxy&, QAuthenticator* authenticator) {
                    authenticator->setUser(user);
                    authenticator->setPassword(password);
                });
        } else {
            manager->setProxy(QNetworkProxy(type, proxy->host(), proxy->port(), user, password));
        }
        // Twice: the second request may go on a connection that the proxy has let in already.
        for (const char* path : { "/a", "/b" }) {
            const auto reply = finished(manager->get(request(tls, QLatin1String(path))));
            QVERIFY(reply);
            QVERIFY2(
                reply->error() == QNetworkReply::NoError, qPrintable(reply->errorString() + proxy->log()));
            QCOMPARE(reply->readAll(), QByteArray(path == QByteArray("/a") ? "first" : "second"));
        }
        // squid logs a tunnel when it ends: with the connections kept by the manager.
        manager.reset();
        const QString mirrorPort = QString::number((tls ? tlsMirror : mirror).port());
        QTRY_VERIFY2_WITH_TIMEOUT(proxy->log().contains(mirrorPort), qPrintable(proxy->log()), waitMs);
        if (program == SquidDigest)
            QTRY_VERIFY2_WITH_TIMEOUT(proxy->log().contains(user), qPrintable(proxy->log()), waitMs);
    }

    void nothingIsSentBeforeTheProxyAsks_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QByteArray>("answer");

        const QByteArray basic = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
        const QByteArray digest = "Digest realm=\"proxy\", nonce=\"5a8c0f\", qop=\"auth\"";
        // An NTLM answer begins with the negotiate message ("NTLMSSP", type 1).
        const QByteArray negotiate = "NTLM " + QByteArray("NTLMSSP\0\1\0\0\0", 12).toBase64().left(16);
        QTest::newRow("basic, http") << false << QByteArray("Basic realm=\"proxy\"") << basic;
        QTest::newRow("basic, https tunnel") << true << QByteArray("Basic realm=\"proxy\"") << basic;
        QTest::newRow("digest, http") << false << digest << QByteArray("Digest username=\"player\"");
        QTest::newRow("digest, https tunnel") << true << digest << QByteArray("Digest username=\"player\"");
        QTest::newRow("ntlm, http") << false << QByteArray("NTLM") << negotiate;
        QTest::newRow("ntlm, https tunnel") << true << QByteArray("NTLM") << negotiate;
    }

    void nothingIsSentBeforeTheProxyAsks()
    {
        QFETCH(bool, tls);
        QFETCH(QByteArray, challenge);
        QFETCH(QByteArray, answer);

        // A proxy that asks for credentials and refuses every answer, recording what came.
        TestHttpServer proxy;
        QVERIFY(proxy.start());
        TestHttpResponse refusal = TestHttpResponse::htmlError(407);
        refusal.headers.append(qMakePair(QByteArray("Proxy-Authenticate"), challenge));
        const QUrl target = request(tls, QStringLiteral("/a")).url();
        const QByteArray requestTarget
            = tls ? "127.0.0.1:" + QByteArray::number(target.port()) : target.toEncoded();
        proxy.setRoute(requestTarget, refusal);
        LauncherNetworkManager manager;
        manager.setProxy(QNetworkProxy(
            QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port(), user, password));

        const std::unique_ptr<QNetworkReply> reply(manager.get(request(tls, QStringLiteral("/a"))));
        // (The network layer keeps trying NTLM against a proxy that never goes on with it.)
        QTRY_VERIFY_WITH_TIMEOUT(proxy.requests().size() >= 2, waitMs);
        const QList<TestHttpRequest> received = proxy.requests();
        QCOMPARE(received.first().path, requestTarget);
        QCOMPARE(received.first().header("Proxy-Authorization"), QByteArray());
        QVERIFY2(received.at(1).header("Proxy-Authorization").startsWith(answer),
            received.at(1).header("Proxy-Authorization").constData());
    }

    void proxyChangeReachesKeptConnections_data()
    {
        QTest::addColumn<ProxyProgram>("program");
        QTest::addColumn<QNetworkProxy::ProxyType>("type");
        QTest::addColumn<bool>("tls");

        QTest::newRow("https tunnel") << Tinyproxy << QNetworkProxy::HttpProxy << true;
        QTest::newRow("socks5") << Microsocks << QNetworkProxy::Socks5Proxy << false;
        QTest::newRow("socks5 with tls") << Microsocks << QNetworkProxy::Socks5Proxy << true;
    }

    void proxyChangeReachesKeptConnections()
    {
        QFETCH(ProxyProgram, program);
        QFETCH(QNetworkProxy::ProxyType, type);
        QFETCH(bool, tls);

        // Two proxies of the same kind and user on one host: only their ports differ.
        const std::unique_ptr<ProxyRunner> before = makeProxy(program);
        const std::unique_ptr<ProxyRunner> after = makeProxy(program);
        QVERIFY2(before->start(), qPrintable(before->errorString()));
        QVERIFY2(after->start(), qPrintable(after->errorString()));
        LauncherNetworkManager manager;
        const QString mirrorPort = QString::number((tls ? tlsMirror : mirror).port());

        manager.setProxy(QNetworkProxy(type, before->host(), before->port(), user, password));
        auto reply = finished(manager.get(request(tls, QStringLiteral("/a"))));
        QVERIFY(reply);
        QCOMPARE(reply->readAll(), QByteArray("first"));
        QVERIFY2(before->log().contains(mirrorPort), qPrintable(before->log()));

        manager.setProxy(QNetworkProxy(type, after->host(), after->port(), user, password));
        reply = finished(manager.get(request(tls, QStringLiteral("/b"))));
        QVERIFY(reply);
        QCOMPARE(reply->readAll(), QByteArray("second"));
        QVERIFY2(after->log().contains(mirrorPort), qPrintable(after->log()));
    }

    void redirectOntoAnAddressBehindAnHttpProxy()
    {
        // A request that went directly, redirected to an address that goes through a proxy:
        // the launcher's reply sends it there itself, in the absolute form.
        TinyproxyRunner proxy;
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        TestHttpServer first;
        QVERIFY(first.start());
        first.setRoute(
            "/moved", TestHttpResponse::redirect(mirror.url(QStringLiteral("/a")).toLatin1(), 302));
        LauncherNetworkManager manager;
        manager.setProxyFactory(new AllButOnePortFactory(
            QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host(), proxy.port()), first.port()));
        QNetworkRequest asked(QUrl(first.url(QStringLiteral("/moved"))));
        asked.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

        const auto reply = finished(manager.get(asked));
        QVERIFY(reply);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("first"));
        QVERIFY2(proxy.log().contains(mirror.url(QStringLiteral("/a"))), qPrintable(proxy.log()));
    }

    void settingsChangeClosesKeptConnections_data()
    {
        QTest::addColumn<bool>("tls");

        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void settingsChangeClosesKeptConnections()
    {
        QFETCH(bool, tls);

        TestHttpServer server;
        if (tls)
            server.setTls(certificates.server(), certificates.serverKey());
        QVERIFY(server.start());
        server.setRoute("/a", TestHttpResponse::ok("first"));
        LauncherNetworkManager manager;
        for (int i = 0; i < 2; ++i) {
            // (Loopback requests go directly whatever the proxy; only the kept connection matters.)
            setManagerProxy(&manager, QNetworkProxy(QNetworkProxy::NoProxy));
            QNetworkRequest asked = request(tls, QStringLiteral("/a"));
            asked.setUrl(QUrl(server.url(QStringLiteral("/a"))));
            const auto reply = finished(manager.get(asked));
            QVERIFY(reply);
            QCOMPARE(reply->readAll(), QByteArray("first"));
        }
        QCOMPARE(server.connectionCount(), 2);
    }
};

QTEST_GUILESS_MAIN(TestHttpProxies)
#include "tst_httpproxies.moc"
