#include "StagingFile.h"

#include "FilePermissions.h"
#include "FileReplace.h"

#include <QFileInfo>

#include <quazip/quazipfileinfo.h>

namespace {

/// Permissions for a file whose zip entry records Unix ones, or none when the archive was not
/// made on Unix.
bool unpackedFilePermissions(
    const QuaZipFileInfo64& info, quint32 creationMask, QFileDevice::Permissions* permissions)
{
    constexpr int UnixHost = 3;
    const quint32 recorded = info.externalAttr >> 16;
    if ((info.versionCreated >> 8) != UnixHost || (recorded & 0777) == 0)
        return false;
    *permissions = FilePermissions::forUnpackedFile(recorded, creationMask);
    return true;
}

} // namespace

StagingFile::StagingFile(const QString& path)
    : staging(path)
{
}

StagingFile::~StagingFile()
{
    if (!kept) {
        staging.close();
        QFile::remove(staging.fileName());
    }
}

void StagingFile::takeOverPack(const QString& packFile)
{
    QString error;
    tookOverPack = replaceFile(packFile, staging.fileName(), &error);
}

bool StagingFile::open()
{
    // The pack's file is overwritten and cut to length rather than emptied on opening: ext4
    // writes out a file emptied that way when it is closed, which costs a wait for each file.
    const QIODevice::OpenMode mode = tookOverPack ? QIODevice::ReadWrite : QIODevice::WriteOnly;
    return staging.open(mode | QIODevice::Unbuffered);
}

QFile* StagingFile::file()
{
    return &staging;
}

bool StagingFile::finish()
{
    if (tookOverPack && !staging.resize(staging.pos()))
        return false;
    staging.close();
    return true;
}

void StagingFile::takePermissions(
    const QuaZipFileInfo64& info, const QString& targetFile, quint32 creationMask)
{
    QFileDevice::Permissions permissions;
    if (unpackedFilePermissions(info, creationMask, &permissions))
        staging.setPermissions(permissions);
    else if (QFileInfo::exists(targetFile))
        staging.setPermissions(QFileInfo(targetFile).permissions());
    else if (tookOverPack)
        staging.setPermissions(FilePermissions::forNewFile(creationMask));
}

void StagingFile::keep()
{
    kept = true;
}
