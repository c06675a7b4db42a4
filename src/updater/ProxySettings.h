#pragma once

#include <QNetworkProxy>

#include <optional>

class QSettings;

/// The connection kind that `ProxyType` holds: 0 and 1 a direct connection, 2 an HTTP proxy,
/// 3 a SOCKS5 proxy; none for any other value (nothing in the launcher writes one).
std::optional<QNetworkProxy::ProxyType> storedProxyType(const QSettings* settings);

/// Sets `proxy` as the launcher settings describe it: the type that `ProxyType` names (an
/// unknown value keeps the type), the address and port for a value above 1, the user and the
/// password while `ProxyAuth` is above 0 and empty ones otherwise. Whatever is not set keeps
/// its value, so an earlier proxy's address stays behind a direct connection, unused.
void readProxySettings(const QSettings* settings, QNetworkProxy* proxy);
