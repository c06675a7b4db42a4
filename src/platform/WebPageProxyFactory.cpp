#include "WebPageProxyFactory.h"

#include <QByteArray>

#include <dlfcn.h>
#include <execinfo.h>

namespace {

/// The file name (no folder) of the loaded library or executable that holds `address`.
QByteArray moduleFileName(void* address)
{
    Dl_info info;
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return QByteArray();
    const QByteArray path(info.dli_fname);
    return path.mid(path.lastIndexOf('/') + 1);
}

/// Whether the lookup under way was asked of the network module by the web engine. The engine
/// reads the application proxy on the GUI thread with the same empty query as anybody else, so
/// only its caller tells it apart: the first frame beyond the network module's own.
bool askedByWebEngine()
{
    void* frames[32];
    const int depth = backtrace(frames, 32);
    bool inNetworkModule = false;
    for (int i = 0; i < depth; ++i) {
        const QByteArray module = moduleFileName(frames[i]);
        if (module.startsWith("libQt5Network.so"))
            inNetworkModule = true;
        else if (inNetworkModule)
            return module.startsWith("libQt5WebEngineCore.so");
    }
    return false;
}

} // namespace

WebPageProxyFactory::WebPageProxyFactory(const QNetworkProxy& applicationProxy)
    : applicationProxy(applicationProxy)
{
}

void WebPageProxyFactory::install()
{
    setApplicationProxyFactory(new WebPageProxyFactory(QNetworkProxy::applicationProxy()));
}

QList<QNetworkProxy> WebPageProxyFactory::queryProxy(const QNetworkProxyQuery& query)
{
    // The engine asks for the application proxy as such, with no address; the launcher's own
    // requests always name theirs, so only an address-less lookup is worth a look at the stack.
    const bool addressLess = query.url().isEmpty() && query.peerHostName().isEmpty();
    if (addressLess && askedByWebEngine())
        return systemProxyForQuery(query);
    return { applicationProxy };
}
