#include "ProxySettings.h"

#include "ProxyPassword.h"
#include "SettingsKeys.h"
#include "SettingsText.h"

#include <QSettings>

namespace {

int storedProxyTypeNumber(const QSettings* settings)
{
    return settings->value(SettingsKeys::proxyType, 0).toInt();
}

std::optional<QNetworkProxy::ProxyType> proxyTypeOf(int storedType)
{
    switch (storedType) {
    case 0:
    case 1:
        return QNetworkProxy::NoProxy;
    case 2:
        return QNetworkProxy::HttpProxy;
    case 3:
        return QNetworkProxy::Socks5Proxy;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QNetworkProxy::ProxyType> storedProxyType(const QSettings* settings)
{
    return proxyTypeOf(storedProxyTypeNumber(settings));
}

void readProxySettings(const QSettings* settings, QNetworkProxy* proxy)
{
    const int storedType = storedProxyTypeNumber(settings);
    if (const auto type = proxyTypeOf(storedType))
        proxy->setType(*type);
    if (storedType > 1) {
        proxy->setHostName(settingsText(settings, SettingsKeys::proxyAddress));
        proxy->setPort(static_cast<quint16>(settings->value(SettingsKeys::proxyPort, 0).toInt()));
    }
    if (settings->value(SettingsKeys::proxyAuth, 0).toInt() > 0) {
        proxy->setUser(settingsText(settings, SettingsKeys::proxyUser));
        proxy->setPassword(readProxyPassword(settings, SettingsKeys::proxyPass));
    } else {
        proxy->setUser(QString());
        proxy->setPassword(QString());
    }
}
