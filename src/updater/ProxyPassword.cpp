#include "ProxyPassword.h"

#include "ProtectedData.h"
#include "SettingsText.h"

#include <QSettings>

namespace {

// Starts every protected value; a password typed in the clear is not expected to begin so.
const QString protectedMarker = QStringLiteral("{kestrune-protected}");

} // namespace

void storeProxyPassword(QSettings* settings, const QString& key, const QString& password)
{
    if (password.isEmpty()) {
        settings->setValue(key, QString());
        return;
    }
    const auto sealed = ProtectedData().protect(password.toUtf8());
    settings->setValue(key, sealed ? protectedMarker + QString::fromLatin1(sealed->toBase64()) : QString());
}

QString readProxyPassword(const QSettings* settings, const QString& key)
{
    const QString stored = settingsText(settings, key);
    if (!stored.startsWith(protectedMarker))
        return stored;

    const auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(protectedMarker.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    const auto plain = ProtectedData().unprotect(*decoded);
    return plain ? QString::fromUtf8(*plain) : QString();
}
