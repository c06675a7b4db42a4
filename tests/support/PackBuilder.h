#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

/// Builds zip packs for tests and benchmarks with QuaZip. Entry names are stored exactly as
/// given, hostile ones included ("../x.dat", "/x.dat", "C:x.dat", "\\host\share\x.dat").
///
///     PackBuilder pack;
///     pack.addFolder(QStringLiteral("sub/"));
///     pack.addFile(QStringLiteral("sub/b.dat"), "content", 0755);
///     pack.addFileFrom(QStringLiteral("big.dat"), QStringLiteral("/tmp/x/big.dat"));
///     if (!pack.write(QStringLiteral("/tmp/x/system/b.dat.1a2b3c4d.pack"))) qWarning() <<
///     pack.errorString();
///
/// All paths given to the builder are file-system paths of this platform.
class PackBuilder
{
public:
    /// No recorded Unix permissions: the entry is marked as made on a non-Unix host.
    static constexpr int NoUnixMode = -1;

    /// Zlib level for the entries added after this call: 0 stores them, -1 (the default) is
    /// zlib's default deflate level.
    PackBuilder& setCompressionLevel(int level);
    /// A file entry with `content`; `unixMode` (for example 0644) is recorded in the entry.
    PackBuilder& addFile(const QString& name, const QByteArray& content, int unixMode = NoUnixMode);
    /// A file entry whose content is streamed from the file at `sourcePath` when writing.
    PackBuilder& addFileFrom(const QString& name, const QString& sourcePath, int unixMode = NoUnixMode);
    /// A folder entry; give `name` with its trailing "/" or "\".
    PackBuilder& addFolder(const QString& name, int unixMode = NoUnixMode);

    /// Writes the archive to `packPath`, replacing a file there; its folder must exist.
    /// False on failure, with `errorString()` telling why.
    bool write(const QString& packPath);
    QString errorString() const;

    /// A pack of one file entry, stored with zlib's default level.
    static bool writeSingleFile(const QString& packPath, const QString& name, const QByteArray& content);

private:
    struct Entry
    {
        QString name;
        QByteArray content;
        QString sourcePath;
        int unixMode = NoUnixMode;
        int level = -1;
        bool folder = false;
    };

    QList<Entry> entries;
    int compressionLevel = -1;
    QString error;
};
