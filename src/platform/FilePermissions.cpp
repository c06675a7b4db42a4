#include "FilePermissions.h"

#include <QFile>

namespace FilePermissions {

quint32 creationMask()
{
    // Read from the kernel's status file, since the umask() call can only read it by changing
    // it, which would race other threads creating files; 022, the usual default, where the
    // file is not there.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray prefix = QByteArrayLiteral("Umask:");
        for (const QByteArray& line : status.readAll().split('\n')) {
            bool ok = false;
            const quint32 mask
                = line.startsWith(prefix) ? line.mid(prefix.size()).trimmed().toUInt(&ok, 8) : 0;
            if (ok)
                return mask & 0777;
        }
    }
    return 022;
}

QFileDevice::Permissions ofMode(quint32 mode)
{
    struct Bit
    {
        quint32 mode;
        QFileDevice::Permissions permission;
    };
    static const Bit bits[] = {
        { 0400, QFileDevice::ReadOwner | QFileDevice::ReadUser },
        { 0200, QFileDevice::WriteOwner | QFileDevice::WriteUser },
        { 0100, QFileDevice::ExeOwner | QFileDevice::ExeUser },
        { 0040, QFileDevice::ReadGroup },
        { 0020, QFileDevice::WriteGroup },
        { 0010, QFileDevice::ExeGroup },
        { 0004, QFileDevice::ReadOther },
        { 0002, QFileDevice::WriteOther },
        { 0001, QFileDevice::ExeOther },
    };
    QFileDevice::Permissions result;
    for (const Bit& bit : bits) {
        if (mode & bit.mode)
            result |= bit.permission;
    }
    return result;
}

QFileDevice::Permissions forNewFile(quint32 creationMask)
{
    return ofMode(0666 & ~creationMask);
}

QFileDevice::Permissions forUnpackedFile(quint32 recordedMode, quint32 creationMask)
{
    return ofMode(((0666 | (recordedMode & 0111)) & ~creationMask) | 0200);
}

} // namespace FilePermissions
