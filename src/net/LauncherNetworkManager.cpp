#include "LauncherNetworkManager.h"

#include "HttpConnectionPool.h"
#include "HttpReply.h"

#include <QNetworkProxyFactory>

namespace {

bool isHttpProxy(const QNetworkProxy& proxy)
{
    return proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy;
}

} // namespace

LauncherNetworkManager::LauncherNetworkManager(QObject* parent)
    : QNetworkAccessManager(parent)
    , pool(new HttpConnectionPool(this))
{
}

QNetworkProxy LauncherNetworkManager::proxyFor(const QUrl& url) const
{
    const QNetworkProxyQuery query(url);
    QList<QNetworkProxy> proxies;
    if (proxyFactory())
        proxies = proxyFactory()->queryProxy(query);
    else if (proxy().type() != QNetworkProxy::DefaultProxy)
        proxies = { proxy() };
    if (proxies.isEmpty() || proxies.first().type() == QNetworkProxy::DefaultProxy)
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    if (proxies.isEmpty() || proxies.first().type() == QNetworkProxy::DefaultProxy)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return proxies.first();
}

bool LauncherNetworkManager::answeredByProxy(const QUrl& url) const
{
    return url.scheme() == QLatin1String("http") && isHttpProxy(proxyFor(url));
}

HttpConnectionPool* LauncherNetworkManager::connectionPool() const
{
    return pool;
}

void LauncherNetworkManager::clearConnections()
{
    clearAccessCache();
    pool->clear();
}

QNetworkReply* LauncherNetworkManager::createRequest(
    Operation operation, const QNetworkRequest& request, QIODevice* outgoingData)
{
    const QString scheme = request.url().scheme();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (web && (operation == GetOperation || operation == HeadOperation) && !answeredByProxy(request.url()))
        return new HttpReply(operation, request, this);
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}
