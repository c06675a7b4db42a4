#pragma once

#include <QBuffer>
#include <QFile>
#include <QString>

#include <quazip/quazip.h>

struct QuaZipFileInfo64;

/// A downloaded pack opened to read one of its entries. A small pack is read whole first: the
/// zip library reads its directory in many small seeks and reads, which then cost no system
/// call each.
class PackArchive
{
public:
    /// How the search for an entry ended.
    enum EntryLookup {
        EntryFound,
        EntryMissing,   ///< the archive is sound but holds no such entry
        ArchiveDamaged, ///< `zipError()` says why
    };

    /// The pack at `packFile`, a path of this file system.
    explicit PackArchive(const QString& packFile);

    /// Opens the archive; false, with `zipError()` set, when it cannot be read as one.
    bool open();
    /// Makes the entry `name` the current one.
    EntryLookup selectEntry(const QString& name);
    /// The current entry's record, when its data can be unpacked; false for a method other than
    /// stored or deflated.
    bool readableEntryInfo(QuaZipFileInfo64* info);

    /// The zip library's number for the last failure.
    int zipError() const;
    QuaZip* zip();
    /// True when the pack was read whole into memory: its file is then free for other uses.
    bool isHeldInMemory() const;
    /// The pack's file, a path of this file system.
    QString fileName() const;

private:
    QFile packFile;
    QBuffer packInMemory; // outlives the archive, which closes it
    QuaZip archive;
    bool heldInMemory = false;
};
