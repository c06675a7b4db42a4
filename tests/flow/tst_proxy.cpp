#include "FlowFixture.h"
#include "MainWindow.h"
#include "MicrosocksRunner.h"
#include "OwnNetwork.h"
#include "PortForwarder.h"
#include "ProxyPassword.h"
#include "TinyproxyRunner.h"
#include "UpdateFileController.h"
#include "UpdateService.h"
#include "Updater.h"
#include "Worker.h"

#include <ActiveQt/QAxWidget>

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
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
/// The list requests' inactivity bound where a test needs it to hold well within its own wait.
const int shortInactivityMs = 2000;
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
    Settings settings { { QStringLiteral("ProxyType"), type },
        { QStringLiteral("ProxyAddress"), QStringLiteral("127.0.0.1") },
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
    for (const char* name : { "http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY" })
        qunsetenv(name);
}

/// Names `url` as the system's HTTP proxy for as long as it lives, bypassed for the hosts in
/// `bypass`; none when `url` is empty.
class SystemProxy
{
public:
    explicit SystemProxy(const QByteArray& url, const QByteArray& bypass = QByteArray())
    {
        if (!url.isEmpty())
            qputenv("http_proxy", url);
        if (!bypass.isEmpty())
            qputenv("no_proxy", bypass);
    }
    ~SystemProxy() { clearSystemProxy(); }
};

/// The launcher's own proxy setting in the routing table.
enum LauncherProxy { DirectLauncher, HttpLauncher, HttpLauncherWithUser, Socks5LauncherWithUser };
/// What the system names for the page: nothing, an HTTP proxy, or one that the page's host bypasses.
enum SystemSetting { NoSystemProxy, SystemHttpProxy, SystemProxyBypassingPage };

/// How a proxy refuses the launcher.
enum Refusal { WrongCredentials, NoCredentials, NobodyListening, ClosesAtOnce };

/// The proxy (not yet started) for `launcher`; none for a direct connection.
std::unique_ptr<ProxyRunner> makeLauncherProxy(LauncherProxy launcher)
{
    if (launcher == DirectLauncher)
        return nullptr;
    const QString user = launcher == HttpLauncher ? QString() : QStringLiteral("player");
    const QString password = user.isEmpty() ? QString() : QStringLiteral("s3cret");
    return makeProxy(launcher == Socks5LauncherWithUser ? Socks5Proxy : HttpProxy, user, password);
}

Settings launcherProxySettings(LauncherProxy launcher, const ProxyRunner* proxy)
{
    if (launcher == DirectLauncher)
        return { { QStringLiteral("ProxyType"), 1 } };
    const QString user = launcher == HttpLauncher ? QString() : QStringLiteral("player");
    return proxySettings(launcher == Socks5LauncherWithUser ? 3 : 2, proxy->port(), user,
        user.isEmpty() ? QString() : QStringLiteral("s3cret"));
}

/// The proxies that `manager` gives a request for `url`, asked in the manager's thread after
/// what was queued there before.
QList<QNetworkProxy> proxiesFor(QNetworkAccessManager* manager, const QString& url)
{
    QList<QNetworkProxy> proxies;
    const auto ask = [&] {
        if (QNetworkProxyFactory* factory = manager->proxyFactory())
            proxies = factory->queryProxy(QNetworkProxyQuery(QUrl(url)));
        else
            proxies = { manager->proxy() };
    };
    QMetaObject::invokeMethod(manager, ask,
        manager->thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
    return proxies;
}

/// Accepts connections and closes each at once: a proxy that gives up on every client.
class ClosingServer : public QTcpServer
{
public:
    ClosingServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = nextPendingConnection()) {
                ++accepted;
                client->close();
                client->deleteLater();
            }
        });
    }
    int accepted = 0;
};

} // namespace

Q_DECLARE_METATYPE(ProxyKind)
Q_DECLARE_METATYPE(LauncherProxy)
Q_DECLARE_METATYPE(SystemSetting)
Q_DECLARE_METATYPE(Refusal)

/// The launcher's proxy set-up: the proxy that its settings give to both of its network
/// managers, their update traffic through real proxies, and the web page, which goes the way
/// the system's proxy configuration says whatever the launcher's proxy is.
class TestProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void proxyFollowsTheSettings_data();
    void proxyFollowsTheSettings();
    void requestsGoTheirWays_data();
    void requestsGoTheirWays();
    void settingsChangeMovesOnlyTheLauncher_data();
    void settingsChangeMovesOnlyTheLauncher();
    void wrongCredentialsShowTheRequestError_data();
    void wrongCredentialsShowTheRequestError();
    void unusableProxyEndsInAReport_data();
    void unusableProxyEndsInAReport();
    void refusingProxyStopsTheLauncherOnly_data();
    void refusingProxyStopsTheLauncherOnly();

private:
    /// Settings that reach version "Proxied" of the service, plus `extra`.
    Settings launcherSettings(const Settings& extra) const;
    /// Starts `system` (unless `setting` names no proxy) and returns the environment that names it.
    std::unique_ptr<SystemProxy> nameSystemProxy(SystemSetting setting, TinyproxyRunner& system) const;
    /// Replaces the window's proxy settings by `proxy` and applies them as an accepted settings
    /// dialog does.
    static void changeProxySettings(const FlowFixture& flow, const Settings& proxy);
    /// Checks that every request that the mirror saw after `connectionsBefore` came through
    /// `proxy` (none: directly, through neither proxy).
    void verifyMirrorRequestsCameThrough(
        const ProxyRunner* proxy, bool socks, int connectionsBefore, const ProxyRunner& system) const;
    /// Checks that the page's document and image arrived `count` times each, through `system`
    /// when `viaSystem`, directly otherwise; never through the launcher's proxy (`launcherLog`).
    void verifyPageCameThrough(
        bool viaSystem, int count, const ProxyRunner& system, const QString& launcherLog) const;

    UpdateService service;
    /// The mirror under a local address that is not loopback, so requests to it use the proxy.
    PortForwarder mirror;
    QString mirrorHostPort;
    /// The versions' page under another such address.
    PortForwarder pageHost;
    QString pageHostPort;
    QTemporaryDir sources;
    ClosingServer closingProxy;
};

void TestProxy::initTestCase()
{
    QVERIFY(sources.isValid());
    QVERIFY(service.start());
    QVERIFY(closingProxy.listen(QHostAddress::LocalHost, 0));
    // The page loads an image of its own, which the engine asks for apart from the document.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QBuffer png;
    QVERIFY(png.open(QIODevice::WriteOnly) && image.save(&png, "PNG"));
    service.pages.setRoute("/logo.png", TestHttpResponse::ok(png.data(), "image/png"));
    service.pages.setRoute("/intro.html",
        TestHttpResponse::ok(
            "<html><head><title>Intro</title></head><body><img src=\"/logo.png\"></body></html>",
            "text/html"));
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

std::unique_ptr<SystemProxy> TestProxy::nameSystemProxy(SystemSetting setting, TinyproxyRunner& system) const
{
    if (setting == NoSystemProxy)
        return std::make_unique<SystemProxy>(QByteArray());
    if (!system.start())
        return nullptr;
    return std::make_unique<SystemProxy>("http://127.0.0.1:" + QByteArray::number(system.port()),
        setting == SystemProxyBypassingPage ? pageAddress.toString().toLatin1() : QByteArray());
}

void TestProxy::changeProxySettings(const FlowFixture& flow, const Settings& proxy)
{
    QSettings* settings = flow.updater()->settings;
    settings->beginGroup(QStringLiteral("Options"));
    for (const QString& key : settings->childKeys()) {
        if (key.startsWith(QLatin1String("Proxy")))
            settings->remove(key);
    }
    for (auto it = proxy.cbegin(); it != proxy.cend(); ++it) {
        if (it.key() == QLatin1String("ProxyPass"))
            storeProxyPassword(settings, it.key(), it.value().toString());
        else
            settings->setValue(it.key(), it.value());
    }
    settings->endGroup();
    QVERIFY(QMetaObject::invokeMethod(flow.window(), "setGlobalProxy"));
}

void TestProxy::verifyMirrorRequestsCameThrough(
    const ProxyRunner* proxy, bool socks, int connectionsBefore, const ProxyRunner& system) const
{
    const QString systemLog = system.log();
    QVERIFY2(!systemLog.contains(mirrorHostPort), qPrintable(systemLog));
    if (!proxy)
        return;
    const QString log = proxy->log();
    if (socks) {
        // Every connection that the mirror accepted was made by the proxy.
        QCOMPARE(log.count(QStringLiteral("connected to ") + mirrorHostPort),
            service.http.connectionCount() - connectionsBefore);
        return;
    }
    for (const TestHttpRequest& request : service.http.requests()) {
        const QString line = QString::fromLatin1(request.method) + QStringLiteral(" http://") + mirrorHostPort
            + QString::fromLatin1(request.path);
        QVERIFY2(log.contains(line), qPrintable(line + QStringLiteral(" missing from:\n") + log));
    }
}

void TestProxy::verifyPageCameThrough(
    bool viaSystem, int count, const ProxyRunner& system, const QString& launcherLog) const
{
    for (const QByteArray& path : { QByteArrayLiteral("/intro.html"), QByteArrayLiteral("/logo.png") }) {
        QTRY_COMPARE_WITH_TIMEOUT(service.pages.requestedPaths().count(path), count, networkTimeoutMs);
        const QString request = QStringLiteral("GET http://") + pageHostPort + QString::fromLatin1(path);
        QCOMPARE(system.log().count(request), viaSystem ? count : 0);
    }
    QVERIFY2(!launcherLog.contains(pageHostPort), qPrintable(launcherLog));
    if (!viaSystem)
        QVERIFY2(!system.log().contains(pageHostPort), qPrintable(system.log()));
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
    QTest::newRow("fresh settings: direct, no user")
        << Settings() << Settings() << int(QNetworkProxy::NoProxy) << any << -1 << ""_q
        << ""_q;
    QTest::newRow("http proxy") << Settings() << http("proxy.example"_q, 3128)
                                << int(QNetworkProxy::HttpProxy) << "proxy.example"_q << 3128 << ""_q
                                << ""_q;
    Settings socks = withUser(http("socks.example"_q, 1080), "player"_q, "s3cret"_q);
    socks.insert("ProxyType"_q, 3);
    QTest::newRow("socks5 proxy with user")
        << Settings() << socks << int(QNetworkProxy::Socks5Proxy) << "socks.example"_q << 1080 << "player"_q
        << "s3cret"_q;
    QTest::newRow("direct keeps the earlier address")
        << http("127.0.0.2"_q, 8080) << Settings { { "ProxyType"_q, 1 } } << int(QNetworkProxy::NoProxy)
        << "127.0.0.2"_q << 8080 << ""_q
        << ""_q;
    Settings authOff = withUser(http("127.0.0.3"_q, 8080), "player"_q, "s3cret"_q);
    authOff.insert("ProxyAuth"_q, 0);
    QTest::newRow("authorisation switched off")
        << withUser(http("127.0.0.3"_q, 8080), "player"_q, "s3cret"_q) << authOff
        << int(QNetworkProxy::HttpProxy) << "127.0.0.3"_q << 8080 << ""_q
        << ""_q;
    QTest::newRow("empty stored password")
        << Settings() << withUser(http("auth.example"_q, 8080), "player"_q, ""_q)
        << int(QNetworkProxy::HttpProxy) << "auth.example"_q << 8080 << "player"_q
        << ""_q;
    QTest::newRow("port text no number") << Settings() << http("p.example"_q, "eighty"_q)
                                         << int(QNetworkProxy::HttpProxy) << "p.example"_q << 0 << ""_q
                                         << ""_q;
    QTest::newRow("port beyond 16 bits") << Settings() << http("p.example"_q, 65536 + 3128)
                                         << int(QNetworkProxy::HttpProxy) << "p.example"_q << 3128 << ""_q
                                         << ""_q;
    // Types outside 0 to 3 keep the earlier type; above 3 the address and port are still taken.
    Settings earlierSocks = http("127.0.0.4"_q, 1);
    earlierSocks.insert("ProxyType"_q, 3);
    Settings seven = http("b.example"_q, 2);
    seven.insert("ProxyType"_q, 7);
    Settings negative = seven;
    negative.insert("ProxyType"_q, -1);
    QTest::newRow("type 7") << earlierSocks << seven << int(QNetworkProxy::Socks5Proxy) << "b.example"_q << 2
                            << ""_q
                            << ""_q;
    QTest::newRow("type -1") << http("127.0.0.5"_q, 1) << negative << int(QNetworkProxy::HttpProxy)
                             << "127.0.0.5"_q << 1 << ""_q
                             << ""_q;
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

    changeProxySettings(flow, after);
    if (QTest::currentTestFailed())
        return;

    // Both managers take the proxy as it is, a direct one included, so that neither falls back
    // to the application-wide setting, which is the system's; a loopback host stays direct.
    QNetworkAccessManager* windowManager = flow.updater()->networkManager;
    QNetworkAccessManager* workerManager = flow.window()->findChild<UpdateFileController*>()->worker->network;
    const QString remote = QStringLiteral("http://mirror.example/option.xml");
    const QList<QNetworkProxy> windowProxies = proxiesFor(windowManager, remote);
    QCOMPARE(windowProxies.size(), 1);
    QCOMPARE(proxiesFor(workerManager, remote), windowProxies);
    for (QNetworkAccessManager* manager : { windowManager, workerManager }) {
        const QList<QNetworkProxy> loopback
            = proxiesFor(manager, QStringLiteral("http://127.0.0.1:8080/option.xml"));
        QCOMPARE(loopback.value(0).type(), QNetworkProxy::NoProxy);
    }
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    const QNetworkProxy& proxy = windowProxies.first();
    QCOMPARE(int(proxy.type()), type);
    if (host != QLatin1String("*"))
        QCOMPARE(proxy.hostName(), host);
    if (port >= 0)
        QCOMPARE(int(proxy.port()), port);
    QCOMPARE(proxy.user(), user);
    QCOMPARE(proxy.password(), password);
}

void TestProxy::requestsGoTheirWays_data()
{
    QTest::addColumn<LauncherProxy>("launcher");
    QTest::addColumn<SystemSetting>("system");

    const QList<QPair<const char*, LauncherProxy>> launchers { { "direct", DirectLauncher },
        { "http", HttpLauncher }, { "http with basic auth", HttpLauncherWithUser },
        { "socks5 with user", Socks5LauncherWithUser } };
    const QList<QPair<const char*, SystemSetting>> systems { { "system names none", NoSystemProxy },
        { "system http_proxy", SystemHttpProxy },
        { "system http_proxy, no_proxy for the page", SystemProxyBypassingPage } };
    for (const auto& launcher : launchers) {
        for (const auto& system : systems)
            QTest::addRow("%s; %s", launcher.first, system.first) << launcher.second << system.second;
    }
}

void TestProxy::requestsGoTheirWays()
{
    QFETCH(LauncherProxy, launcher);
    QFETCH(SystemSetting, system);
    if (mirrorHostPort.isEmpty() || pageHostPort.isEmpty())
        QSKIP("needs a network namespace of its own for addresses that are not loopback");

    const std::unique_ptr<ProxyRunner> proxy = makeLauncherProxy(launcher);
    if (proxy)
        QVERIFY2(proxy->start(), qPrintable(proxy->errorString()));
    TinyproxyRunner systemProxy;
    const std::unique_ptr<SystemProxy> systemSetting = nameSystemProxy(system, systemProxy);
    QVERIFY2(systemSetting, qPrintable(systemProxy.errorString()));
    service.http.clearRequests();
    service.pages.clearRequests();
    service.dns.clearLog();
    const int connectionsBefore = service.http.connectionCount();

    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(launcherProxySettings(launcher, proxy.get()))));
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
    verifyMirrorRequestsCameThrough(
        proxy.get(), launcher == Socks5LauncherWithUser, connectionsBefore, systemProxy);
    if (QTest::currentTestFailed())
        return;

    // The page, document and image alike, went the way the system's own browser would.
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(flow), networkTimeoutMs);
    verifyPageCameThrough(system == SystemHttpProxy, 1, systemProxy, proxy ? proxy->log() : QString());
    if (QTest::currentTestFailed())
        return;

    // The mirror lookup went to the resolver directly.
    QVERIFY(service.dns.queriedNames().contains(UpdateService::hostName()));
    if (proxy)
        QVERIFY(!proxy->log().contains(service.resolverAddress()));
}

void TestProxy::settingsChangeMovesOnlyTheLauncher_data()
{
    QTest::addColumn<SystemSetting>("system");

    QTest::newRow("system names no proxy: direct") << NoSystemProxy;
    QTest::newRow("through the system's proxy") << SystemHttpProxy;
    QTest::newRow("system proxy bypassed for the page") << SystemProxyBypassingPage;
}

void TestProxy::settingsChangeMovesOnlyTheLauncher()
{
    QFETCH(SystemSetting, system);
    if (mirrorHostPort.isEmpty() || pageHostPort.isEmpty())
        QSKIP("needs a network namespace of its own for addresses that are not loopback");

    TinyproxyRunner systemProxy;
    const std::unique_ptr<SystemProxy> systemSetting = nameSystemProxy(system, systemProxy);
    QVERIFY2(systemSetting, qPrintable(systemProxy.errorString()));
    TinyproxyRunner first(QStringLiteral("player"), QStringLiteral("s3cret"));
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    TinyproxyRunner second;
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    service.pages.clearRequests();

    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(
        proxySettings(2, first.port(), QStringLiteral("player"), QStringLiteral("s3cret")))));
    QTRY_VERIFY_WITH_TIMEOUT(flow.button("pbStart")->isEnabled(), networkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(flow), networkTimeoutMs);
    QVERIFY2(first.log().contains(QStringLiteral("/option.xml")), qPrintable(first.log()));
    QVERIFY2(first.log().contains(QStringLiteral(".pack")), qPrintable(first.log()));

    // Another launcher proxy while the first one still runs: the next update goes through the
    // new one only, on both managers, and the next page follows neither.
    changeProxySettings(flow, proxySettings(2, second.port(), QString(), QString()));
    const QString firstLogAtChange = first.log();
    QVERIFY(QFile::remove(flow.gamePath(QStringLiteral("system/a.dat"))));
    flow.button("pbUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(flow.button("pbStart")->isEnabled(), networkTimeoutMs);
    QCOMPARE(QFile(flow.gamePath(QStringLiteral("system/a.dat"))).size(), qint64(25));
    QVERIFY2(second.log().contains(QStringLiteral("patch.dat")), qPrintable(second.log()));
    QVERIFY2(second.log().contains(QStringLiteral(".pack")), qPrintable(second.log()));
    QCOMPARE(first.log(), firstLogAtChange);

    QVERIFY(QMetaObject::invokeMethod(
        flow.window(), "on_cbGameVersion_activated", Q_ARG(QString, QStringLiteral("Proxied"))));
    verifyPageCameThrough(system == SystemHttpProxy, 2, systemProxy, first.log() + second.log());
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(flow), networkTimeoutMs);
}

void TestProxy::wrongCredentialsShowTheRequestError_data()
{
    QTest::addColumn<ProxyKind>("kind");
    QTest::addColumn<QString>("error");

    // tinyproxy answers wrong credentials with 401.
    QTest::newRow("http") << HttpProxy << QStringLiteral("Host requires authentication");
    QTest::newRow("socks5") << Socks5Proxy << QStringLiteral("Proxy requires authentication");
}

void TestProxy::wrongCredentialsShowTheRequestError()
{
    QFETCH(ProxyKind, kind);
    QFETCH(QString, error);
    if (mirrorHostPort.isEmpty())
        QSKIP("needs a network namespace of its own for a mirror address that is not loopback");

    const std::unique_ptr<ProxyRunner> proxy
        = makeProxy(kind, QStringLiteral("player"), QStringLiteral("right"));
    QVERIFY2(proxy->start(), qPrintable(proxy->errorString()));

    const QString expected = QStringLiteral(" Error (") + error + QLatin1Char(')');

    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(proxySettings(
        kind == HttpProxy ? 2 : 3, proxy->port(), QStringLiteral("player"), QStringLiteral("wrong")))));
    QTRY_VERIFY_WITH_TIMEOUT(
        flow.status().contains(QStringLiteral("All update mirrors are down!")), networkTimeoutMs);
    QVERIFY2(
        flow.status().contains(expected), qPrintable(flow.status() + QStringLiteral(" lacks") + expected));
}

void TestProxy::unusableProxyEndsInAReport_data()
{
    QTest::addColumn<Settings>("proxy");

    QTest::newRow("port no number") << proxySettings(2, QStringLiteral("none"), QString(), QString());
    QTest::newRow("nobody listening") << proxySettings(2, unusedPort(), QString(), QString());
    QTest::newRow("socks5, nobody listening") << proxySettings(3, unusedPort(), QString(), QString());
    QTest::newRow("socks5 closing at once")
        << proxySettings(3, closingProxy.serverPort(), QString(), QString());
    QTest::newRow("type 7") << proxySettings(7, unusedPort(), QString(), QString());
    QTest::newRow("type -1") << proxySettings(-1, unusedPort(), QString(), QString());
}

void TestProxy::unusableProxyEndsInAReport()
{
    QFETCH(Settings, proxy);

    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings(proxy)));
    // Before the queued start-up runs: a proxy that hangs up at once leaves the request to
    // this bound.
    flow.updater()->listStallWindowMs = shortInactivityMs;
    // Either the request fails with a report, or (types that keep an earlier usable choice)
    // the update goes ahead; it never waits beyond the request's bounds.
    QTRY_VERIFY_WITH_TIMEOUT(flow.status().contains(QStringLiteral("All update mirrors are down!"))
            || flow.button("pbStart")->isEnabled(),
        networkTimeoutMs);
}

void TestProxy::refusingProxyStopsTheLauncherOnly_data()
{
    QTest::addColumn<ProxyKind>("kind");
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QString>("error");

    // tinyproxy answers wrong credentials with 401, missing ones with 407.
    QTest::newRow("http, wrong credentials")
        << HttpProxy << WrongCredentials << QStringLiteral("Host requires authentication");
    QTest::newRow("http, 407 without credentials")
        << HttpProxy << NoCredentials << QStringLiteral("Proxy requires authentication");
    QTest::newRow("socks5, wrong credentials")
        << Socks5Proxy << WrongCredentials << QStringLiteral("Proxy requires authentication");
    // Plain HTTP through an HTTP proxy is the network layer's own reply, with its text.
    QTest::newRow("http, connection refused")
        << HttpProxy << NobodyListening << QStringLiteral("Connection refused");
    QTest::newRow("socks5, connection refused")
        << Socks5Proxy << NobodyListening << QStringLiteral("Connection to proxy refused");
    QTest::newRow("socks5 closing at once")
        << Socks5Proxy << ClosesAtOnce << QStringLiteral("Connection to proxy closed prematurely");
}

void TestProxy::refusingProxyStopsTheLauncherOnly()
{
    QFETCH(ProxyKind, kind);
    QFETCH(Refusal, refusal);
    QFETCH(QString, error);
    if (mirrorHostPort.isEmpty() || pageHostPort.isEmpty())
        QSKIP("needs a network namespace of its own for addresses that are not loopback");

    std::unique_ptr<ProxyRunner> proxy;
    quint16 port = closingProxy.serverPort();
    if (refusal == WrongCredentials || refusal == NoCredentials) {
        proxy = makeProxy(kind, QStringLiteral("player"), QStringLiteral("right"));
        QVERIFY2(proxy->start(), qPrintable(proxy->errorString()));
        port = proxy->port();
    } else if (refusal == NobodyListening) {
        port = unusedPort();
    }
    const QString user = refusal == WrongCredentials ? QStringLiteral("player") : QString();
    const QString password = refusal == WrongCredentials ? QStringLiteral("wrong") : QString();
    service.pages.clearRequests();

    FlowFixture flow;
    QVERIFY(flow.startWindow(launcherSettings({ { QStringLiteral("ProxyType"), 1 } })));
    QTRY_VERIFY_WITH_TIMEOUT(flow.button("pbStart")->isEnabled(), networkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(flow), networkTimeoutMs);

    changeProxySettings(flow, proxySettings(kind == HttpProxy ? 2 : 3, port, user, password));
    const QString expected = QStringLiteral(" Error (") + error + QLatin1Char(')');

    // The update asks for the patch list through the refusing proxy: the request's own error,
    // and the window ready for another try, within the bounded wait.
    QVERIFY(QFile::remove(flow.gamePath(QStringLiteral("system/a.dat"))));
    flow.button("pbUpdate")->click();
    QTRY_VERIFY2_WITH_TIMEOUT(flow.status().contains(expected),
        qPrintable(flow.status() + QStringLiteral(" lacks") + expected), networkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(flow.button("pbUpdate")->isEnabled(), networkTimeoutMs);
    QVERIFY(!flow.button("pbCancel")->isEnabled());
    QVERIFY(!flow.button("pbStart")->isEnabled());
    QVERIFY(!QFile::exists(flow.gamePath(QStringLiteral("system/a.dat"))));

    // The page loads again, directly, and the refusing proxy never hears of it.
    const int acceptedBeforePage = closingProxy.accepted;
    QVERIFY(QMetaObject::invokeMethod(
        flow.window(), "on_cbGameVersion_activated", Q_ARG(QString, QStringLiteral("Proxied"))));
    QTRY_COMPARE_WITH_TIMEOUT(service.pages.requestedPaths().count("/intro.html"), 2, networkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(flow), networkTimeoutMs);
    QCOMPARE(closingProxy.accepted, acceptedBeforePage);
    if (proxy)
        QVERIFY2(!proxy->log().contains(pageHostPort), qPrintable(proxy->log()));
}

int main(int argc, char** argv)
{
    ownNetwork = enterOwnNetwork();
    QApplication app(argc, argv);
    TestProxy test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_proxy.moc"
