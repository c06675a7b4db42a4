#include "FlowFixture.h"
#include "MainWindow.h"
#include "MicrosocksRunner.h"
#include "OwnNetwork.h"
#include "PortForwarder.h"
#include "ProxyPassword.h"
#include "TinyproxyRunner.h"
#include "UpdateService.h"
#include "Updater.h"

#include <ActiveQt/QAxWidget>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QString operator""_q(const char* text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

const int networkTimeoutMs = 30000;
using Settings = QMap<QString, QVariant>;

enum ProxyKind { HttpProxy, Socks5Proxy };

std::unique_ptr<ProxyRunner> makeProxy(ProxyKind kind, const QString& user, const QString& password)
{
    if (kind == HttpProxy)
        return std::make_unique<TinyproxyRunner>(user, password);
    return std::make_unique<MicrosocksRunner>(user, password);
}

/// Launcher settings for a proxy at `port` on loopback; no user when `user` is empty.
Settings proxySettings(int type, const QVariant& port, const QString& user, const QString& password)
{
    Settings settings { { QStringLiteral("ProxyType"), type }, { QStringLiteral("ProxyAddress"), QStringLiteral("127.0.0.1") },
        { QStringLiteral("ProxyPort"), port }, { QStringLiteral("ProxyAuth"), user.isEmpty() ? 0 : 1 } };
    if (!user.isEmpty()) {
        settings.insert(QStringLiteral("ProxyUser"), user);
        settings.insert(QStringLiteral("ProxyPass"), password);
    }
    return settings;
}

bool ownNetwork = false;
// Inside this test's own network namespace only.
const QHostAddress mirrorAddress(QStringLiteral("10.77.0.1"));
const QHostAddress pageAddress(QStringLiteral("10.77.0.2"));

quint16 unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

/// Whether the window shows the versions' page, loaded to the end.
bool pageShown(const FlowFixture& flow)
{
    const QAxWidget* page = flow.window()->findChild<QAxWidget*>(QStringLiteral("axWidget"));
    return page && page->isVisible() && page->property("LocationName").toString() == QLatin1String("Intro");
}

/// Names no system proxy: clears the variables through which this system names one.
void clearSystemProxy()
{
    for (const char* name :
        { "http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY" })
        qunsetenv(name);
}

/// Names `url` as the system's HTTP proxy for as long as it lives; none when `url` is empty.
class SystemProxy
{
public:
    explicit SystemProxy(const QByteArray& url)
    {
        if (!url.isEmpty())
            qputenv("http_proxy", url);
    }
    ~SystemProxy() { clearSystemProxy(); }
};

} // namespace

Q_DECLARE_METATYPE(ProxyKind)

/// The launcher's proxy set-up: the application-wide proxy that its settings give, the
/// update traffic of both network managers through real proxies, and the web page beside it.
class TestProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void proxyFollowsTheSettings_data();
    void proxyFollowsTheSettings();
    void updateGoesThroughTheProxy_data();
    void updateGoesThroughTheProxy();
    void pageGoesTheSystemsWay_data();
    void pageGoesTheSystemsWay();
    void wrongCredentialsShowTheRequestError_data();
    void wrongCredentialsShowTheRequestError();
    void unusableProxyEndsInAReport_data();
    void unusableProxyEndsInAReport();

private:
    /// Settings that reach version "Proxied" of the service, plus `extra`.
    Settings launcherSettings(const Settings& extra) const;

    UpdateService service;
    /// The mirror under a local address that is not loopback, so requests to it use the proxy.
    PortForwarder mirror;
    QString mirrorHostPort;
    /// The versions' page under another such address.
    PortForwarder pageHost;
    QString pageHostPort;
    QTemporaryDir sources;
};

void TestProxy::initTestCase()
{
    QVERIFY(sources.isValid());
    QVERIFY(service.start());
    service.useInThisProcess();
    // The system names no proxy unless a test says otherwise.
    clearSystemProxy();
    // The network layer sends nothing for a loopback host through the application proxy.
    if (ownNetwork && addLocalAddress(mirrorAddress) && mirror.start(mirrorAddress, service.http.port())) {
        mirrorHostPort = mirrorAddress.toString() + QLatin1Char(':') + QString::number(mirror.port());
        service.setMirrorBase(QStringLiteral("http://") + mirrorHostPort);
        if (addLocalAddress(pageAddress) && pageHost.start(pageAddress, service.pages.port())) {
            pageHostPort = pageAddress.toString() + QLatin1Char(':') + QString::number(pageHost.port());
            service.setPageBase(QStringLiteral("http://") + pageHostPort);
        }
    }
    QVERIFY(QDir().mkpath(sources.path() + QStringLiteral("/system")));
    QFile file(sources.path() + QStringLiteral("/system/a.dat"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("fetched through the proxy");
    file.close();
    QVERIFY(service.publishVersion(QStringLiteral("Proxied"), sources.path()));
    service.publishOptions({ QStringLiteral("Proxied") });
}

Settings TestProxy::launcherSettings(const Settings& extra) const
{
    Settings settings { { QStringLiteral("GameVersion"), QStringLiteral("Proxied") },
        { QStringLiteral("AutoUpdate"), 1 }, { QStringLiteral("Language"), QStringLiteral("EN") } };
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        settings.insert(it.key(), it.value());
    return settings;
}

void TestProxy::proxyFollowsTheSettings_data()
{
    QTest::addColumn<Settings>("before");
    QTest::addColumn<Settings>("after");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const QString any = QStringLiteral("*");
    const auto http = [](const QString& host, const QVariant& port) {
        return Settings { { "ProxyType"_q, 2 }, { "ProxyAddress"_q, host }, { "ProxyPort"_q, port } };
    };
    const auto withUser = [](Settings settings, const QString& user, const QString& password) {
        settings.insert("ProxyAuth"_q, 1);
        settings.insert("ProxyUser"_q, user);
        settings.insert("ProxyPass"_q, password);
        return settings;
    };

    // "before" is in force when the window starts, so its proxies name loopback addresses
    // where nobody listens: the start-up's requests fail at once and ask no name server.
    QTest::newRow("fresh settings: direct, no user") << Settings() << Settings() << int(QNetworkProxy::NoProxy)
                                                     << any << -1 << ""_q << ""_q;
    QTest::newRow("http proxy") << Settings() << http("proxy.example"_q, 3128) << int(QNetworkProxy::HttpProxy)
                                << "proxy.example"_q << 3128 << ""_q << ""_q;
    Settings socks = withUser(http("socks.example"_q, 1080), "player"_q, "s3cret"_q);
    socks.insert("ProxyType"_q, 3);
    QTest::newRow("socks5 proxy with user") << Settings() << socks << int(QNetworkProxy::Socks5Proxy)
                                            << "socks.example"_q << 1080 << "player"_q << "s3cret"_q;
    QTest::newRow("direct keeps the earlier address")
        << http("127.0.0.2"_q, 8080) << Settings { { "ProxyType"_q, 1 } } << int(QNetworkProxy::NoProxy)
        << "127.0.0.2"_q << 8080 << ""_q << ""_q;
    Settings authOff = withUser(http("127.0.0.3"_q, 8080), "player"_q, "s3cret"_q);
    authOff.insert("ProxyAuth"_q, 0);
    QTest::newRow("authorisation switched off") << withUser(http("127.0.0.3"_q, 8080), "player"_q, "s3cret"_q)
                                                << authOff << int(QNetworkProxy::HttpProxy) << "127.0.0.3"_q
                                                << 8080 << ""_q << ""_q;
    QTest::newRow("empty stored password") << Settings() << withUser(http("auth.example"_q, 8080), "player"_q, ""_q)
                                           << int(QNetworkProxy::HttpProxy) << "auth.example"_q << 8080
                                           << "player"_q << ""_q;
    QTest::newRow("port text no number") << Settings() << http("p.example"_q, "eighty"_q)
                                         << int(QNetworkProxy::HttpProxy) << "p.example"_q << 0 << ""_q << ""_q;
    QTest::newRow("port beyond 16 bits") << Settings() << http("p.example"_q, 65536 + 3128)
                                         << int(QNetworkProxy::HttpProxy) << "p.example"_q << 3128 << ""_q << ""_q;
    // Types outside 0 to 3 keep the earlier type; above 3 the address and port are still taken.
    Settings earlierSocks = http("127.0.0.4"_q, 1);
    earlierSocks.insert("ProxyType"_q, 3);
    Settings seven = http("b.example"_q, 2);
    seven.insert("ProxyType"_q, 7);
    Settings negative = seven;
    negative.insert("ProxyType"_q, -1);
    QTest::newRow("type 7") << earlierSocks << seven << int(QNetworkProxy::Socks5Proxy) << "b.example"_q << 2
                            << ""_q << ""_q;
    QTest::newRow("type -1") << http("127.0.0.5"_q, 1) << negative << int(QNetworkProxy::HttpProxy)
                             << "127.0.0.5"_q << 1 << ""_q << ""_q;
}

void TestProxy::proxyFollowsTheSettings()
{
    QFETCH(Settings, before);
    QFETCH(Settings, after);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);

    // The window's own start-up applies the settings it finds: the rows' "before".
    FlowFixture flow;
    Settings start = before;
    start.insert(QStringLiteral("GameVersion"), QStringLiteral("Proxied"));
    QVERIFY(flow.startWindow(start));
    QTRY_VERIFY_WITH_TIMEOUT(flow.status().contains(QStringLiteral("Ready to update game files!"))
            || flow.status().contains(QStringLiteral("All update mirrors are down!")),
        networkTimeoutMs);

    QSettings* settings = flow.updater()->settings;
    settings->beginGroup(QStringLiteral("Options"));
    for (const QString& key : settings->childKeys()) {
        if (key.startsWith(QLatin1String("Proxy")))
            settings->remove(key);
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.key() == QLatin1String("ProxyPass"))
            storeProxyPassword(settings, it.key(), it.value().toString());
        else
            settings->setValue(it.key(), it.value());
    }
    settings->endGroup();
    QVERIFY(QMetaObject::invokeMethod(flow.window(), "setGlobalProxy"));

    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    QCOMPARE(int(proxy.type()), type);
    if (host != QLatin1String("*"))
        QCOMPARE(proxy.hostName(), host);
    if (port >= 0)
        QCOMPARE(int(proxy.port()), port);
    QCOMPARE(proxy.user(), user);
    QCOMPARE(proxy.password(), password);
}

void TestProxy::updateGoesThroughTheProxy_data()
{
    QTest::addColumn<ProxyKind>("kind");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("http") << HttpProxy << ""_q << ""_q;
    QTest::newRow("http with basic auth") << HttpProxy << "player"_q << "s3cret"_q;
    QTest::newRow("socks5 with user") << Socks5Proxy << "player"_q << "s3cret"_q;
}

void TestProxy::updateGoesThroughTheProxy()
{
    QFETCH(ProxyKind, kind);
    QFETCH(QString, user);
    QFETCH(QString, password);
    if (mirrorHostPort.isEmpty() || pageHostPort.isEmpty())
        QSKIP("needs a network namespace of its own for addresses that are not loopback");

    const std::unique_ptr<ProxyRunner> proxy = makeProxy(kind, user, password);
    QVERIFY2(proxy->start(), qPrintable(proxy->errorString()));
    service.http.clearRequests();
    service.pages.clearRequests();
    service.dns.clearLog();
    const int connectionsBefore = service.http.connectionCount();

    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(
        proxySettings(kind == HttpProxy ? 2 : 3, proxy->port(), user, password))));
    // The option list and the patch list (the window's manager), then the pack (the worker's).
    QTRY_VERIFY_WITH_TIMEOUT(flow.button("pbStart")->isEnabled(), networkTimeoutMs);
    QCOMPARE(QFile(flow.gamePath(QStringLiteral("system/a.dat"))).size(), qint64(25));

    const QList<QByteArray> paths = service.http.requestedPaths();
    QVERIFY(paths.contains("/option.xml"));
    const auto requested = [&paths](const char* start, const char* end) {
        return std::any_of(paths.cbegin(), paths.cend(),
            [=](const QByteArray& path) { return path.startsWith(start) && path.endsWith(end); });
    };
    QVERIFY2(requested("/Proxied/", "/patch.dat"), paths.join(' ').constData());
    QVERIFY2(requested("/Proxied/", ".pack"), paths.join(' ').constData());
    // The page went the way the system's own browser would: directly, as the system names no
    // proxy.
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(flow), networkTimeoutMs);
    QVERIFY(service.pages.requestedPaths().contains("/intro.html"));

    const QString mirror = mirrorHostPort;
    const QString log = proxy->log();
    QVERIFY2(!log.contains(pageHostPort), qPrintable(log));
    if (kind == HttpProxy) {
        for (const TestHttpRequest& request : service.http.requests()) {
            const QString line = QString::fromLatin1(request.method) + QStringLiteral(" http://") + mirror
                + QString::fromLatin1(request.path);
            QVERIFY2(log.contains(line), qPrintable(line + QStringLiteral(" missing from:\n") + log));
        }
    } else {
        // Every connection that the mirror accepted was made by the proxy.
        const int proxied = log.count(QStringLiteral("connected to ") + mirror);
        QCOMPARE(proxied, service.http.connectionCount() - connectionsBefore);
    }
    // The mirror lookup went to the resolver directly.
    QVERIFY(service.dns.queriedNames().contains(UpdateService::hostName()));
    QVERIFY(!log.contains(service.resolverAddress()));
}

void TestProxy::pageGoesTheSystemsWay_data()
{
    QTest::addColumn<bool>("systemProxy");

    QTest::newRow("system names no proxy: direct") << false;
    QTest::newRow("through the system's proxy") << true;
}

void TestProxy::pageGoesTheSystemsWay()
{
    QFETCH(bool, systemProxy);
    if (mirrorHostPort.isEmpty() || pageHostPort.isEmpty())
        QSKIP("needs a network namespace of its own for addresses that are not loopback");

    TinyproxyRunner system;
    if (systemProxy)
        QVERIFY2(system.start(), qPrintable(system.errorString()));
    const SystemProxy systemSetting(
        systemProxy ? "http://127.0.0.1:" + QByteArray::number(system.port()) : QByteArray());
    TinyproxyRunner first(QStringLiteral("player"), QStringLiteral("s3cret"));
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    TinyproxyRunner second;
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    service.pages.clearRequests();

    const QString pageRequest = QStringLiteral("GET http://") + pageHostPort + QStringLiteral("/intro.html");
    FlowFixture flow;
    QVERIFY(flow.startWindow(
        launcherSettings(proxySettings(2, first.port(), QStringLiteral("player"), QStringLiteral("s3cret")))));
    QTRY_VERIFY_WITH_TIMEOUT(flow.button("pbStart")->isEnabled(), networkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(flow), networkTimeoutMs);
    QCOMPARE(service.pages.requestedPaths().count("/intro.html"), 1);
    QVERIFY2(first.log().contains(QStringLiteral("/option.xml")), qPrintable(first.log()));
    QVERIFY2(!first.log().contains(pageHostPort), qPrintable(first.log()));

    // Another launcher proxy, and the first one gone: the next page follows neither.
    QSettings* settings = flow.updater()->settings;
    settings->setValue(QStringLiteral("Options/ProxyPort"), second.port());
    settings->setValue(QStringLiteral("Options/ProxyAuth"), 0);
    QVERIFY(QMetaObject::invokeMethod(flow.window(), "setGlobalProxy"));
    first.stop();
    QVERIFY(QMetaObject::invokeMethod(
        flow.window(), "on_cbGameVersion_activated", Q_ARG(QString, QStringLiteral("Proxied"))));
    QTRY_VERIFY_WITH_TIMEOUT(service.pages.requestedPaths().count("/intro.html") == 2, networkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(flow), networkTimeoutMs);
    QVERIFY2(!first.log().contains(pageHostPort), qPrintable(first.log()));
    QVERIFY2(!second.log().contains(pageHostPort), qPrintable(second.log()));
    if (systemProxy)
        QCOMPARE(system.log().count(pageRequest), 2);
}

void TestProxy::wrongCredentialsShowTheRequestError_data()
{
    QTest::addColumn<ProxyKind>("kind");

    QTest::newRow("http") << HttpProxy;
    QTest::newRow("socks5") << Socks5Proxy;
}

void TestProxy::wrongCredentialsShowTheRequestError()
{
    QFETCH(ProxyKind, kind);
    if (mirrorHostPort.isEmpty())
        QSKIP("needs a network namespace of its own for a mirror address that is not loopback");

    const std::unique_ptr<ProxyRunner> proxy = makeProxy(kind, QStringLiteral("player"), QStringLiteral("right"));
    QVERIFY2(proxy->start(), qPrintable(proxy->errorString()));

    // What the network layer itself says to this request with these credentials.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(kind == HttpProxy ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy,
        proxy->host(), proxy->port(), QStringLiteral("player"), QStringLiteral("wrong")));
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://") + mirrorHostPort + QStringLiteral("/option.xml"))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(networkTimeoutMs));
    QVERIFY(reply->error() != QNetworkReply::NoError);
    const QString expected = QStringLiteral(" Error (") + reply->errorString() + QLatin1Char(')');
    reply->deleteLater();

    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(
        proxySettings(kind == HttpProxy ? 2 : 3, proxy->port(), QStringLiteral("player"), QStringLiteral("wrong")))));
    QTRY_VERIFY_WITH_TIMEOUT(flow.status().contains(QStringLiteral("All update mirrors are down!")), networkTimeoutMs);
    QVERIFY2(flow.status().contains(expected), qPrintable(flow.status() + QStringLiteral(" lacks") + expected));
}

void TestProxy::unusableProxyEndsInAReport_data()
{
    QTest::addColumn<Settings>("proxy");

    QTest::newRow("port no number") << proxySettings(2, QStringLiteral("none"), QString(), QString());
    QTest::newRow("nobody listening") << proxySettings(2, unusedPort(), QString(), QString());
    QTest::newRow("socks5, nobody listening") << proxySettings(3, unusedPort(), QString(), QString());
    QTest::newRow("type 7") << proxySettings(7, unusedPort(), QString(), QString());
    QTest::newRow("type -1") << proxySettings(-1, unusedPort(), QString(), QString());
}

void TestProxy::unusableProxyEndsInAReport()
{
    QFETCH(Settings, proxy);

    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(proxy)));
    // Either the request fails with a report, or (types that keep an earlier usable choice)
    // the update goes ahead; it never waits beyond the network layer's own end.
    QTRY_VERIFY_WITH_TIMEOUT(flow.status().contains(QStringLiteral("All update mirrors are down!"))
            || flow.button("pbStart")->isEnabled(),
        networkTimeoutMs);
}

int main(int argc, char** argv)
{
    ownNetwork = enterOwnNetwork();
    QApplication app(argc, argv);
    TestProxy test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_proxy.moc"
