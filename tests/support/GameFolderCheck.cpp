#include "GameFolderCheck.h"

#include "VersionBuilder.h"

#include <QFile>

QList<PatchEntry> GameFolderCheck::parsePatchList(const QByteArray& text)
{
    QList<PatchEntry> entries;
    for (const QString& line : QString::fromUtf8(text).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        PatchEntry entry;
        if (fields.at(0) == QLatin1String("[d]") && fields.size() >= 2) {
            entry.type = PatchEntry::DeleteEntry;
            entry.path = fields.at(1);
        } else if ((fields.at(0) == QLatin1String("[s]") || fields.at(0) == QLatin1String("[f]"))
            && fields.size() >= 3) {
            entry.type = fields.at(0) == QLatin1String("[s]") ? PatchEntry::StandardEntry
                                                              : PatchEntry::FullCheckEntry;
            entry.crc = fields.at(1);
            entry.path = fields.at(2);
        } else {
            continue;
        }
        entries.append(entry);
    }
    return entries;
}

GameFolderCheck::GameFolderCheck(const QString& gameFolder, const QString& language)
    : m_gameFolder(gameFolder)
    , m_language(language.toLower())
{
}

int GameFolderCheck::run(const QList<PatchEntry>& entries)
{
    m_problems.clear();
    int matched = 0;
    for (const PatchEntry& entry : entries) {
        if (entry.path.contains(QLatin1String(".!!!.exe"), Qt::CaseInsensitive))
            continue;
        QString path = entry.path;
        const QString suffix = path.right(3).toLower();
        if (suffix == QLatin1String(".en") || suffix == QLatin1String(".ru")) {
            if (path.right(3) != QLatin1Char('.') + m_language)
                continue;
            path.chop(3);
        }
        const QString filePath
            = m_gameFolder + QLatin1Char('/') + QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (entry.type == PatchEntry::DeleteEntry) {
            if (QFile::exists(filePath))
                m_problems.append(entry.path + QStringLiteral(": still there"));
            continue;
        }
        bool readable = false;
        const quint32 sum = VersionBuilder::fileChecksum(filePath, &readable);
        if (!readable)
            m_problems.append(path + QStringLiteral(": missing"));
        else if (sum != entry.crc.toUInt(nullptr, 16))
            m_problems.append(path + QStringLiteral(": sum ") + VersionBuilder::checksumText(sum)
                + QStringLiteral(", listed ") + entry.crc);
        else
            ++matched;
    }
    return matched;
}
