#include "ProtectedData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sodium.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString keyFileName = QStringLiteral("protection.key");

constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerOnlyFolder
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// Bits that must be clear for a key file or its folder to be trusted.
constexpr QFileDevice::Permissions groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool onlyOwnerCanReach(const QFileInfo& info)
{
    if (!info.exists() || (info.permissions() & groupOrOther) != 0)
        return false;
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::getuid())
        return false;
#endif
    return true;
}

} // namespace

ProtectedData::ProtectedData(const QString& keyFolder)
    : m_keyFolder(keyFolder)
{
}

QString ProtectedData::defaultKeyFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/kestrune");
}

std::optional<QByteArray> ProtectedData::protect(const QByteArray& plain) const
{
    const auto key = loadKey(true);
    if (!key)
        return std::nullopt;

    QByteArray sealed(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
        reinterpret_cast<const unsigned char*>(plain.constData()),
        static_cast<unsigned long long>(plain.size()), out,
        reinterpret_cast<const unsigned char*>(key->constData()));
    return sealed;
}

std::optional<QByteArray> ProtectedData::unprotect(const QByteArray& sealed) const
{
    constexpr int overhead = int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    if (sealed.size() < overhead)
        return std::nullopt;
    const auto key = loadKey(false);
    if (!key)
        return std::nullopt;

    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    QByteArray plain(sealed.size() - overhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
            in + crypto_secretbox_NONCEBYTES,
            static_cast<unsigned long long>(sealed.size()) - crypto_secretbox_NONCEBYTES, in,
            reinterpret_cast<const unsigned char*>(key->constData()))
        != 0) {
        return std::nullopt;
    }
    return plain;
}

std::optional<QByteArray> ProtectedData::loadKey(bool createWhenMissing) const
{
    if (!sodiumReady())
        return std::nullopt;

    const QString keyPath = m_keyFolder + QLatin1Char('/') + keyFileName;
    QFileInfo keyInfo(keyPath);
    if (!keyInfo.exists()) {
        if (!createWhenMissing)
            return std::nullopt;
        if (!QDir().mkpath(m_keyFolder) || !QFile::setPermissions(m_keyFolder, ownerOnlyFolder))
            return std::nullopt;

        QByteArray key(int(crypto_secretbox_KEYBYTES), '\0');
        randombytes_buf(key.data(), size_t(key.size()));
        QSaveFile file(keyPath);
        // The temporary file is restricted before the key is written into it.
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnlyFile)
            || file.write(key) != key.size() || !file.commit()) {
            return std::nullopt;
        }
        keyInfo.refresh();
    }

    if (!onlyOwnerCanReach(keyInfo) || !onlyOwnerCanReach(QFileInfo(m_keyFolder))
        || keyInfo.size() != qint64(crypto_secretbox_KEYBYTES)) {
        return std::nullopt;
    }
    QFile file(keyPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray key = file.readAll();
    if (key.size() != int(crypto_secretbox_KEYBYTES))
        return std::nullopt;
    return key;
}
