#pragma once

#include <QNetworkProxy>
#include <QNetworkProxyFactory>

/// Keeps the WebBrowser control's web engine out of the application's proxy. The control shows
/// pages as the system's own browser would, whatever proxy the application sets for its own
/// requests; Qt WebEngine instead follows the application proxy (reading it anew only now and
/// then, so a change reaches the page one navigation late). Installed over the application
/// proxy, this factory answers every lookup with that proxy except the engine's own, which gets
/// what the system's configuration gives: its proxy where it names one, direct otherwise.
class WebPageProxyFactory : public QNetworkProxyFactory
{
public:
    explicit WebPageProxyFactory(const QNetworkProxy& applicationProxy);

    /// Installs a factory over the application proxy now in force; call it right after each
    /// QNetworkProxy::setApplicationProxy, which removes any factory.
    static void install();

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;

private:
    const QNetworkProxy applicationProxy;
};
