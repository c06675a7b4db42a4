#include "PackBuilder.h"

#include <QFile>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

namespace {

constexpr uint UnixHost = 3;
constexpr uint FatHost = 0;
constexpr quint32 RegularFileType = 0100000;
constexpr quint32 FolderType = 0040000;

} // namespace

PackBuilder& PackBuilder::setCompressionLevel(int level)
{
    compressionLevel = level;
    return *this;
}

PackBuilder& PackBuilder::addFile(const QString& name, const QByteArray& content, int unixMode)
{
    Entry entry;
    entry.name = name;
    entry.content = content;
    entry.unixMode = unixMode;
    entry.level = compressionLevel;
    entries.append(entry);
    return *this;
}

PackBuilder& PackBuilder::addFileFrom(const QString& name, const QString& sourcePath, int unixMode)
{
    Entry entry;
    entry.name = name;
    entry.sourcePath = sourcePath;
    entry.unixMode = unixMode;
    entry.level = compressionLevel;
    entries.append(entry);
    return *this;
}

PackBuilder& PackBuilder::addFolder(const QString& name, int unixMode)
{
    Entry entry;
    entry.name = name;
    entry.unixMode = unixMode;
    entry.folder = true;
    entries.append(entry);
    return *this;
}

bool PackBuilder::write(const QString& packPath)
{
    QFile::remove(packPath);
    QuaZip zip(packPath);
    zip.setZip64Enabled(true);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate)) {
        error = QStringLiteral("cannot create %1: zip error %2").arg(packPath).arg(zip.getZipError());
        return false;
    }
    for (const Entry& entry : entries) {
        QuaZipNewInfo info(entry.name);
        if (entry.unixMode == NoUnixMode) {
            zip.setOsCode(FatHost);
            info.externalAttr = entry.folder ? 0x10 : 0; // the FAT folder attribute
        } else {
            zip.setOsCode(UnixHost);
            const quint32 type = entry.folder ? FolderType : RegularFileType;
            info.externalAttr = (type | static_cast<quint32>(entry.unixMode)) << 16;
        }
        QFile source(entry.sourcePath);
        if (!entry.sourcePath.isEmpty()) {
            if (!source.open(QIODevice::ReadOnly)) {
                error = source.errorString();
                return false;
            }
            info.uncompressedSize = static_cast<quint64>(source.size());
        } else {
            info.uncompressedSize = static_cast<quint64>(entry.content.size());
        }
        const int level = entry.folder ? 0 : entry.level;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, level == 0 ? 0 : Z_DEFLATED,
                level < 0 ? Z_DEFAULT_COMPRESSION : level)) {
            error = QStringLiteral("cannot add %1: zip error %2").arg(entry.name).arg(file.getZipError());
            return false;
        }
        if (source.isOpen()) {
            QByteArray block(1 << 20, Qt::Uninitialized);
            qint64 count = 0;
            while ((count = source.read(block.data(), block.size())) > 0) {
                if (file.write(block.constData(), count) != count) {
                    error = file.errorString();
                    return false;
                }
            }
        } else if (!entry.content.isEmpty() && file.write(entry.content) != entry.content.size()) {
            error = file.errorString();
            return false;
        }
        file.close();
        if (file.getZipError() != ZIP_OK) {
            error = QStringLiteral("cannot close %1: zip error %2").arg(entry.name).arg(file.getZipError());
            return false;
        }
    }
    zip.close();
    if (zip.getZipError() != ZIP_OK) {
        error = QStringLiteral("cannot finish %1: zip error %2").arg(packPath).arg(zip.getZipError());
        return false;
    }
    return true;
}

QString PackBuilder::errorString() const
{
    return error;
}

bool PackBuilder::writeSingleFile(const QString& packPath, const QString& name, const QByteArray& content)
{
    PackBuilder pack;
    pack.addFile(name, content);
    return pack.write(packPath);
}
