// How the launcher's reply uses its connections: which kept connection it may take again, what
// a redirect costs, and which settings of the request and of its manager it honours. HTTPS runs
// against a loopback TLS server whose authority the test makes.
#include "FinishedReply.h"
#include "LauncherNetworkManager.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

class TestHttpConnections : public QObject
{
    Q_OBJECT

private:
    TestCertificates certificates;

    QSslConfiguration trusting() const
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(certificates.authority());
        return tls;
    }

    QNetworkRequest request(const QString& url) const
    {
        QNetworkRequest request { QUrl(url) };
        request.setSslConfiguration(trusting());
        return request;
    }

    bool start(TestHttpServer* server, bool tls)
    {
        if (tls)
            server->setTls(certificates.server(), certificates.serverKey());
        return server->start();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(certificates.make({ QStringLiteral("127.0.0.1") }), qPrintable(certificates.errorString()));
    }

    void surplusIsNeverTakenForTheNextAnswer_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("head");
        QTest::addColumn<QByteArray>("surplus");

        const QByteArray forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
        QTest::newRow("a forged second answer") << false << false << forged;
        QTest::newRow("a body after a head answer") << false << true << QByteArray("first");
        QTest::newRow("tls: a forged second answer") << true << false << forged;
        QTest::newRow("tls: a body after a head answer") << true << true << QByteArray("first");
    }

    void surplusIsNeverTakenForTheNextAnswer()
    {
        QFETCH(bool, tls);
        QFETCH(bool, head);
        QFETCH(QByteArray, surplus);

        TestHttpServer server;
        QVERIFY(start(&server, tls));
        TestHttpResponse first = TestHttpResponse::ok("first");
        first.surplus = surplus;
        first.surplusDelayMs = 50;
        server.setRoute("/first", first);
        server.setRoute("/second", TestHttpResponse::ok("second"));
        LauncherNetworkManager manager;

        const auto reply = finished(head ? manager.head(request(server.url(QStringLiteral("/first"))))
                                         : manager.get(request(server.url(QStringLiteral("/first")))));
        QVERIFY(reply);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // The surplus reaches this side while nothing reads it: it waits in the system's buffer.
        QThread::msleep(300);
        const auto next = finished(manager.get(request(server.url(QStringLiteral("/second")))));
        QVERIFY(next);
        QCOMPARE(next->error(), QNetworkReply::NoError);
        QCOMPARE(next->readAll(), QByteArray("second"));
        QCOMPARE(server.connectionCount(), 2);
    }

    void redirectsKeepTheirConnections_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("redirectBodyBytes");
        QTest::addColumn<int>("mirrorConnections");

        QTest::newRow("http") << false << 0 << 1;
        QTest::newRow("https") << true << 0 << 1;
        // Past its bound a redirect's body is not read; its connection goes instead.
        QTest::newRow("https, a body of 100 KiB") << true << 100 * 1024 << 200;
    }

    void redirectsKeepTheirConnections()
    {
        QFETCH(bool, tls);
        QFETCH(int, redirectBodyBytes);
        QFETCH(int, mirrorConnections);

        TestHttpServer mirror;
        TestHttpServer cdn;
        QVERIFY(start(&mirror, tls));
        QVERIFY(start(&cdn, tls));
        const int packs = 200;
        for (int i = 0; i < packs; ++i) {
            const QByteArray path = "/p" + QByteArray::number(i);
            TestHttpResponse redirect
                = TestHttpResponse::redirect(cdn.url(QString::fromLatin1(path)).toLatin1(), 302);
            if (redirectBodyBytes > 0)
                redirect.body = QByteArray(redirectBodyBytes, 'r');
            mirror.setRoute(path, redirect);
            cdn.setRoute(path, TestHttpResponse::ok("pack " + QByteArray::number(i)));
        }
        LauncherNetworkManager manager;
        for (int i = 0; i < packs; ++i) {
            QNetworkRequest asked = request(mirror.url(QStringLiteral("/p%1").arg(i)));
            asked.setAttribute(
                QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            const auto reply = finished(manager.get(asked));
            QVERIFY(reply);
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), "pack " + QByteArray::number(i));
        }
        QCOMPARE(mirror.connectionCount(), mirrorConnections);
        QCOMPARE(cdn.connectionCount(), 1);
    }

    void requestTlsSettingsAreHonoured_data()
    {
        QTest::addColumn<bool>("trustedByDefault");
        QTest::addColumn<bool>("firstTrusts");
        QTest::addColumn<bool>("secondTrusts");

        QTest::newRow("the request's authority") << false << true << true;
        QTest::newRow("a request without it, after one with it") << false << true << false;
        QTest::newRow("a request without any, though the default has it") << true << false << false;
    }

    void requestTlsSettingsAreHonoured()
    {
        QFETCH(bool, trustedByDefault);
        QFETCH(bool, firstTrusts);
        QFETCH(bool, secondTrusts);

        TestHttpServer server;
        QVERIFY(start(&server, true));
        server.setRoute("/x", TestHttpResponse::ok("x"));
        const QSslConfiguration defaults = QSslConfiguration::defaultConfiguration();
        if (trustedByDefault)
            QSslConfiguration::setDefaultConfiguration(trusting());
        QSslConfiguration none = QSslConfiguration::defaultConfiguration();
        none.setCaCertificates({});
        LauncherNetworkManager manager;
        for (const bool trusts : { firstTrusts, secondTrusts }) {
            QNetworkRequest asked(QUrl(server.url(QStringLiteral("/x"))));
            asked.setSslConfiguration(trusts ? trusting() : none);
            QNetworkAccessManager reference;
            const auto qtReply = finished(reference.get(asked));
            const auto reply = finished(manager.get(asked));
            QVERIFY(qtReply && reply);
            QCOMPARE(
                qtReply->error(), trusts ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
            QCOMPARE(reply->error(), qtReply->error());
        }
        QSslConfiguration::setDefaultConfiguration(defaults);
    }

    void redirectPoliciesAreHonoured_data()
    {
        QTest::addColumn<int>("managerPolicy");
        QTest::addColumn<int>("requestPolicy");
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<int>("status");

        const int none = -1;
        const int sameOrigin = QNetworkRequest::SameOriginRedirectPolicy;
        const int noLessSafe = QNetworkRequest::NoLessSafeRedirectPolicy;
        const int manual = QNetworkRequest::ManualRedirectPolicy;
        const int userVerified = QNetworkRequest::UserVerifiedRedirectPolicy;
        QTest::newRow("manager: same origin, to another") << sameOrigin << none << true << 302;
        QTest::newRow("manager: same origin, to the same") << sameOrigin << none << false << 200;
        QTest::newRow("manager: no less safe") << noLessSafe << none << true << 200;
        QTest::newRow("manager: manual") << manual << none << true << 302;
        QTest::newRow("request: same origin over the manager's") << noLessSafe << sameOrigin << true << 302;
        QTest::newRow("request: manual over the manager's") << noLessSafe << manual << true << 302;
        QTest::newRow("request: no less safe over the manager's") << manual << noLessSafe << true << 200;
        // The test allows each redirect that it is asked about.
        QTest::newRow("manager: user verified") << userVerified << none << true << 200;
        QTest::newRow("request: user verified over the manager's") << manual << userVerified << true << 200;
    }

    void redirectPoliciesAreHonoured()
    {
        QFETCH(int, managerPolicy);
        QFETCH(int, requestPolicy);
        QFETCH(bool, otherOrigin);
        QFETCH(int, status);

        TestHttpServer mirror;
        TestHttpServer other;
        QVERIFY(mirror.start());
        QVERIFY(other.start());
        const QString target = (otherOrigin ? other.baseUrl() : mirror.baseUrl()) + QStringLiteral("/target");
        mirror.setRoute("/moved", TestHttpResponse::redirect(target.toLatin1(), 302));
        for (TestHttpServer* server : { &mirror, &other })
            server->setRoute("/target", TestHttpResponse::ok("target"));
        QNetworkRequest asked(QUrl(mirror.url(QStringLiteral("/moved"))));
        if (requestPolicy >= 0)
            asked.setAttribute(QNetworkRequest::RedirectPolicyAttribute, requestPolicy);

        QNetworkAccessManager reference;
        LauncherNetworkManager manager;
        reference.setRedirectPolicy(QNetworkRequest::RedirectPolicy(managerPolicy));
        manager.setRedirectPolicy(QNetworkRequest::RedirectPolicy(managerPolicy));
        int qtAnnounced = 0;
        int announced = 0;
        const auto allowingEach = [](QNetworkReply* reply, int* count) {
            connect(reply, &QNetworkReply::redirected, reply, [reply, count] {
                ++*count;
                emit reply->redirectAllowed();
            });
            return reply;
        };
        const auto qtReply = finished(allowingEach(reference.get(asked), &qtAnnounced));
        const auto reply = finished(allowingEach(manager.get(asked), &announced));
        QVERIFY(qtReply && reply);
        QCOMPARE(reply->error(), qtReply->error());
        QCOMPARE(announced, qtAnnounced);
        QCOMPARE(reply->url(), qtReply->url());
        // After a followed redirect Qt's reply now and then ends with status 100 and no body:
        // there the server's answer is the reference.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        if (status == 200)
            QCOMPARE(reply->readAll(), QByteArray("target"));
        else
            QCOMPARE(reply->readAll(), qtReply->readAll());
    }

    void authorizationStaysWithItsOrigin_data()
    {
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<QByteArray>("sentOn");

        QTest::newRow("to another origin") << true << QByteArray();
        QTest::newRow("to the same origin") << false << QByteArray("Bearer token");
    }

    void authorizationStaysWithItsOrigin()
    {
        QFETCH(bool, otherOrigin);
        QFETCH(QByteArray, sentOn);

        TestHttpServer mirror;
        TestHttpServer other;
        QVERIFY(mirror.start());
        QVERIFY(other.start());
        TestHttpServer* const targetServer = otherOrigin ? &other : &mirror;
        mirror.setRoute("/moved",
            TestHttpResponse::redirect(targetServer->url(QStringLiteral("/target")).toLatin1(), 302));
        targetServer->setRoute("/target", TestHttpResponse::ok("target"));
        QNetworkRequest asked(QUrl(mirror.url(QStringLiteral("/moved"))));
        asked.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        asked.setRawHeader("Authorization", "Bearer token");
        LauncherNetworkManager manager;
        const auto reply = finished(manager.get(asked));
        QVERIFY(reply);
        QCOMPARE(reply->readAll(), QByteArray("target"));
        QCOMPARE(targetServer->requests().last().path, QByteArray("/target"));
        QCOMPARE(targetServer->requests().last().header("Authorization"), sentOn);
    }
};

QTEST_GUILESS_MAIN(TestHttpConnections)
#include "tst_httpconnections.moc"
