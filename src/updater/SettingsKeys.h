#pragma once

#include <QString>

/// The keys of the launcher settings file, each with its group, so that every reader and
/// writer addresses the same key. All of them lie in the file's section [Options].
namespace SettingsKeys {

inline const QString proxyType = QStringLiteral("Options/ProxyType");
inline const QString proxyAddress = QStringLiteral("Options/ProxyAddress");
inline const QString proxyPort = QStringLiteral("Options/ProxyPort");
inline const QString proxyAuth = QStringLiteral("Options/ProxyAuth");
inline const QString proxyUser = QStringLiteral("Options/ProxyUser");
inline const QString proxyPass = QStringLiteral("Options/ProxyPass");
inline const QString autoUpdate = QStringLiteral("Options/AutoUpdate");
inline const QString autoRun = QStringLiteral("Options/AutoRun");
inline const QString gameVersion = QStringLiteral("Options/GameVersion");
inline const QString language = QStringLiteral("Options/Language");
inline const QString selfUpdate = QStringLiteral("Options/SelfUpdate");
inline const QString exceptFiles = QStringLiteral("Options/ExceptFiles");
inline const QString forceFullCheck = QStringLiteral("Options/ForceFullCheck");

} // namespace SettingsKeys
