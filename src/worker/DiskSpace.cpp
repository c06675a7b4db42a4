#include "DiskSpace.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_WIN
#include <QStorageInfo>
#else
#include <sys/statvfs.h>
#endif

namespace {

/// Bytes that an unprivileged write may still take in `folderPath`, or -1 when unknown.
/// statvfs on Unix, since QStorageInfo reads the mount table on every query and this runs
/// once per block written.
qint64 availableBytes(const QString& folderPath)
{
#ifdef Q_OS_WIN
    const QStorageInfo storage(folderPath);
    return storage.isValid() ? storage.bytesAvailable() : -1;
#else
    struct statvfs info = {};
    if (statvfs(QFile::encodeName(folderPath).constData(), &info) != 0)
        return -1;
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
#endif
}

} // namespace

bool leavesDiskReserve(const QString& folderPath, qint64 bytes)
{
    const qint64 available = availableBytes(folderPath);
    return available < 0 || available - bytes >= DiskReserveBytes;
}

QString diskReserveFailureText(const QString& path)
{
    return QCoreApplication::translate("Worker", "Not enough disk space for %1 (%2 MiB must stay free)")
        .arg(path)
        .arg(DiskReserveBytes / (1024 * 1024));
}
