#pragma once

#include "PatchEntry.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

/// Turns a folder of game files into a game version as the update service serves it: the
/// patch list "patch.dat" and one pack per file, laid out under an output folder that is
/// served as the version's patch root (the root URL must end in "/").
///
///     VersionBuilder version(QStringLiteral("/tmp/t/files"));      // the new game files
///     version.setFullCheck(QStringLiteral("system\\big.dat"));      // "[f]" in place of "[s]"
///     version.addDelete(QStringLiteral("system\\old.dat"));         // a "[d]" line
///     if (!version.build(QStringLiteral("/tmp/t/www/v1")))          // patch.dat + packs
///         qWarning() << version.errorString();
///     // /tmp/t/www/v1/patch.dat
///     // /tmp/t/www/v1/system/a.dat.0a1b2c3d.pack  (holds the entry "a.dat")
///     QByteArray xml = VersionBuilder::optionList({{QStringLiteral("Main"),
///         QStringLiteral("http://127.0.0.1:8080/v1/"),
///         QStringLiteral("http://127.0.0.1:8080/intro.html")}});
///
/// Every regular file below the source folder becomes a "[s]" line (or "[f]"), in ascending
/// order of its path, followed by the "[d]" lines in the order added. Paths are relative,
/// backslash-separated. The checksum is the file's Adler-32 as 8 lower-case hexadecimal
/// digits; a language variant ("x.dat.ru", "x.dat.en") is a file like any other: its line
/// carries the sum of its own content, which its target has once installed. A file whose
/// path contains ".!!!.exe" is the launcher entry. Each pack holds its file under the file
/// name part of the path, deflated, with the source file's Unix permissions recorded. Lines
/// end in CR LF; fields are separated by one TAB.
class VersionBuilder
{
public:
    struct OptionListVersion
    {
        QString name;
        QString patchRoot;
        QString introRoot;
    };

    explicit VersionBuilder(const QString& sourceFolder);

    /// Lists `path` (relative, backslash form) as "[f]".
    void setFullCheck(const QString& path);
    /// Appends a "[d]" line for `path` (relative, backslash form).
    void addDelete(const QString& path);
    /// Zlib level of the packs: 0 stores, -1 (default) is zlib's default deflate level.
    void setCompressionLevel(int level);

    /// Sums the source files and writes patch.dat and the packs into `outputFolder` (created
    /// when missing). False on failure, with `errorString()` telling why.
    bool build(const QString& outputFolder);

    /// The list that the last build wrote, as the launcher parses it.
    QList<PatchEntry> entries() const;
    /// The bytes of patch.dat that the last build wrote.
    QByteArray patchList() const;
    QString errorString() const;

    /// Adler-32 of the file at `path` (a file-system path); false in `ok` when unreadable.
    static quint32 fileChecksum(const QString& path, bool* ok = nullptr);
    /// Adler-32 of `bytes`.
    static quint32 bytesChecksum(const QByteArray& bytes);
    /// 8 lower-case hexadecimal digits.
    static QString checksumText(quint32 sum);
    /// The pack of `path` with the checksum text `crc`: "path.crc.pack", backslash form.
    static QString packName(const QString& path, const QString& crc);
    /// An option list ("option.xml") naming `versions`.
    static QByteArray optionList(const QList<OptionListVersion>& versions);
    /// Patch-list text (CR LF lines) of `entries`.
    static QByteArray patchListText(const QList<PatchEntry>& entries);

private:
    QString source;
    QSet<QString> fullCheckPaths;
    QStringList deletePaths;
    QList<PatchEntry> builtEntries;
    int compressionLevel = -1;
    QString error;
};
