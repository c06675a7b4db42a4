#pragma once

#include <QFile>
#include <QString>

struct QuaZipFileInfo64;

/// The file beside a target into which a pack entry is unpacked first. It is removed again
/// when it goes out of scope, unless it is kept.
class StagingFile
{
public:
    /// The staging file at `path`, a path of this file system.
    explicit StagingFile(const QString& path);
    ~StagingFile();

    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    /// Makes the file of a pack already read into memory, at `packFile`, the staging file, so
    /// that each small entry makes one file and removes none: a file system that skips
    /// recently freed entries when it makes a file (ext4 without a journal) would otherwise
    /// scan past all those of the run. Where the pack cannot be moved, a new file is made and
    /// the pack's removal tells why.
    void takeOverPack(const QString& packFile);
    /// Opens the file for writing, unbuffered: every write goes straight to the file, so a
    /// failed write shows at once.
    bool open();
    QFile* file();
    /// Cuts a file taken over from a pack to what was written, and closes it.
    bool finish();
    /// Gives the file the permissions that the entry `info` records, or else those of the
    /// target at `targetFile` (a path of this file system), or else those of a new file; never
    /// the pack's.
    void takePermissions(const QuaZipFileInfo64& info, const QString& targetFile, quint32 creationMask);
    /// Leaves the file in place when this object goes.
    void keep();

private:
    QFile staging;
    bool tookOverPack = false;
    bool kept = false;
};
