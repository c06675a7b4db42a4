#include "ManagerProxy.h"

#include "LauncherNetworkManager.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QThread>

namespace {

bool isLoopbackHost(const QString& host)
{
    QHostAddress address;
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("localhost."))
        || (address.setAddress(host) && address.isLoopback());
}

/// One proxy for every request, and none for a loopback host: the rule that Qt's application
/// proxy applies, which a proxy set on a manager as such would not.
class LauncherProxyFactory : public QNetworkProxyFactory
{
public:
    explicit LauncherProxyFactory(const QNetworkProxy& proxy)
        : proxy(proxy)
    {
    }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        if (isLoopbackHost(query.peerHostName()))
            return { QNetworkProxy(QNetworkProxy::NoProxy) };
        return { proxy };
    }

    QNetworkProxy launcherProxy() const { return proxy; }

private:
    const QNetworkProxy proxy;
};

} // namespace

void setManagerProxy(QNetworkAccessManager* manager, const QNetworkProxy& proxy)
{
    const auto apply = [manager, proxy] {
        manager->setProxyFactory(new LauncherProxyFactory(proxy));
        if (auto* launcherManager = qobject_cast<LauncherNetworkManager*>(manager))
            launcherManager->clearConnections();
        else
            manager->clearAccessCache();
    };
    // A manager may be used only in the thread it lives in.
    if (manager->thread() == QThread::currentThread())
        apply();
    else
        QMetaObject::invokeMethod(manager, apply, Qt::QueuedConnection);
}
