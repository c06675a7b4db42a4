#include "PackArchive.h"

#include <quazip/quazipfileinfo.h>

#include <zlib.h>

namespace {

/// Packs up to this size are unpacked from memory.
constexpr qint64 SmallPackBytes = 1024 * 1024;

} // namespace

PackArchive::PackArchive(const QString& packFile)
    : packFile(packFile)
{
}

bool PackArchive::open()
{
    heldInMemory = packFile.size() <= SmallPackBytes && packFile.open(QIODevice::ReadOnly);
    if (heldInMemory) {
        packInMemory.setData(packFile.readAll());
        packFile.close();
        archive.setIoDevice(&packInMemory);
    } else {
        archive.setZipName(packFile.fileName());
    }
    return archive.open(QuaZip::mdUnzip);
}

PackArchive::EntryLookup PackArchive::selectEntry(const QString& name)
{
    // An empty name would unset the current entry and still succeed.
    if (!name.isEmpty() && archive.setCurrentFile(name))
        return EntryFound;
    return archive.getZipError() != UNZ_OK ? ArchiveDamaged : EntryMissing;
}

bool PackArchive::readableEntryInfo(QuaZipFileInfo64* info)
{
    // Packs are stored or deflated. The zip library's other decoders cannot all tell a
    // truncated stream from a slow one (bzip2 spins for ever), so no other method is opened.
    return archive.getCurrentFileInfo(info) && (info->method == 0 || info->method == Z_DEFLATED);
}

int PackArchive::zipError() const
{
    return archive.getZipError();
}

QuaZip* PackArchive::zip()
{
    return &archive;
}

bool PackArchive::isHeldInMemory() const
{
    return heldInMemory;
}

QString PackArchive::fileName() const
{
    return packFile.fileName();
}
