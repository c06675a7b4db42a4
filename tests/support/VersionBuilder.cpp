#include "VersionBuilder.h"

#include "PackBuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>

namespace {

int unixMode(QFileDevice::Permissions permissions)
{
    int mode = 0;
    if (permissions & QFileDevice::ReadOwner)
        mode |= 0400;
    if (permissions & QFileDevice::WriteOwner)
        mode |= 0200;
    if (permissions & QFileDevice::ExeOwner)
        mode |= 0100;
    if (permissions & QFileDevice::ReadGroup)
        mode |= 0040;
    if (permissions & QFileDevice::WriteGroup)
        mode |= 0020;
    if (permissions & QFileDevice::ExeGroup)
        mode |= 0010;
    if (permissions & QFileDevice::ReadOther)
        mode |= 0004;
    if (permissions & QFileDevice::WriteOther)
        mode |= 0002;
    if (permissions & QFileDevice::ExeOther)
        mode |= 0001;
    return mode;
}

QString fileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

} // namespace

VersionBuilder::VersionBuilder(const QString& sourceFolder)
    : source(sourceFolder)
{
}

void VersionBuilder::setFullCheck(const QString& path)
{
    fullCheckPaths.insert(path);
}

void VersionBuilder::addDelete(const QString& path)
{
    deletePaths.append(path);
}

void VersionBuilder::setCompressionLevel(int level)
{
    compressionLevel = level;
}

bool VersionBuilder::build(const QString& outputFolder)
{
    builtEntries.clear();
    const QDir sourceDir(source);
    if (!sourceDir.exists()) {
        error = QStringLiteral("no source folder %1").arg(source);
        return false;
    }
    QStringList relativePaths;
    QDirIterator files(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        relativePaths.append(sourceDir.relativeFilePath(files.next()));
    std::sort(relativePaths.begin(), relativePaths.end());

    for (const QString& relative : relativePaths) {
        const QString sourcePath = sourceDir.filePath(relative);
        bool ok = false;
        const quint32 sum = fileChecksum(sourcePath, &ok);
        if (!ok) {
            error = QStringLiteral("cannot read %1").arg(sourcePath);
            return false;
        }
        PatchEntry entry;
        entry.path = QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\'));
        entry.crc = checksumText(sum);
        entry.type
            = fullCheckPaths.contains(entry.path) ? PatchEntry::FullCheckEntry : PatchEntry::StandardEntry;

        const QString packPath = QDir(outputFolder).filePath(packName(relative, entry.crc));
        if (!QDir().mkpath(QFileInfo(packPath).path())) {
            error = QStringLiteral("cannot create the folder of %1").arg(packPath);
            return false;
        }
        PackBuilder pack;
        pack.setCompressionLevel(compressionLevel);
        pack.addFileFrom(fileNamePart(entry.path), sourcePath, unixMode(QFileInfo(sourcePath).permissions()));
        if (!pack.write(packPath)) {
            error = pack.errorString();
            return false;
        }
        builtEntries.append(entry);
    }
    for (const QString& path : deletePaths) {
        PatchEntry entry;
        entry.type = PatchEntry::DeleteEntry;
        entry.path = path;
        builtEntries.append(entry);
    }

    QFile list(QDir(outputFolder).filePath(QStringLiteral("patch.dat")));
    if (!QDir().mkpath(outputFolder) || !list.open(QIODevice::WriteOnly)
        || list.write(patchList()) != patchList().size()) {
        error = list.errorString();
        return false;
    }
    return true;
}

QList<PatchEntry> VersionBuilder::entries() const
{
    return builtEntries;
}

QByteArray VersionBuilder::patchList() const
{
    return patchListText(builtEntries);
}

QString VersionBuilder::errorString() const
{
    return error;
}

quint32 VersionBuilder::fileChecksum(const QString& path, bool* ok)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    if (!opened)
        return 0;
    uLong sum = adler32(0L, Z_NULL, 0);
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 count = 0;
    while ((count = file.read(block.data(), block.size())) > 0)
        sum = adler32(sum, reinterpret_cast<const Bytef*>(block.constData()), static_cast<uInt>(count));
    if (ok && count < 0)
        *ok = false;
    return static_cast<quint32>(sum);
}

quint32 VersionBuilder::bytesChecksum(const QByteArray& bytes)
{
    return static_cast<quint32>(adler32(adler32(0L, Z_NULL, 0),
        reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

QString VersionBuilder::checksumText(quint32 sum)
{
    return QStringLiteral("%1").arg(sum, 8, 16, QLatin1Char('0'));
}

QString VersionBuilder::packName(const QString& path, const QString& crc)
{
    return path + QLatin1Char('.') + crc + QStringLiteral(".pack");
}

QByteArray VersionBuilder::optionList(const QList<OptionListVersion>& versions)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updater>\n";
    for (const OptionListVersion& version : versions) {
        xml += "  <options name=\"" + version.name.toHtmlEscaped().toUtf8() + "\">\n";
        xml += "    <option name=\"INTRO_ROOT_PATH\">" + version.introRoot.toHtmlEscaped().toUtf8()
            + "</option>\n";
        xml += "    <option name=\"PATCH_ROOT_PATH\">" + version.patchRoot.toHtmlEscaped().toUtf8()
            + "</option>\n";
        xml += "  </options>\n";
    }
    xml += "</updater>\n";
    return xml;
}

QByteArray VersionBuilder::patchListText(const QList<PatchEntry>& entries)
{
    QByteArray text;
    for (const PatchEntry& entry : entries) {
        switch (entry.type) {
        case PatchEntry::DeleteEntry:
            text += "[d]\t" + entry.path.toUtf8();
            break;
        case PatchEntry::FullCheckEntry:
            text += "[f]\t" + entry.crc.toUtf8() + '\t' + entry.path.toUtf8();
            break;
        default:
            text += "[s]\t" + entry.crc.toUtf8() + '\t' + entry.path.toUtf8();
            break;
        }
        text += "\r\n";
    }
    return text;
}
