#include "PatchListParser.h"

#include "GameFolderPath.h"

#include <QDebug>
#include <QVector>

namespace {

/// An Adler-32 sum as the list writes it: 1 to 8 hexadecimal digits, either letter case. The
/// text goes into the pack's file name, so nothing else may pass.
bool isSumText(const QStringRef& text)
{
    if (text.isEmpty() || text.size() > 8)
        return false;
    for (const QChar c : text) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

/// Fills `entry` from the TAB-separated fields of one line; false when the line is unusable.
bool parseLine(const QStringRef& line, PatchEntry* entry)
{
    const QVector<QStringRef> fields = line.split(QLatin1Char('\t'));
    const QStringRef tag = fields.at(0);
    QStringRef path;
    if (tag == QLatin1String("[s]") || tag == QLatin1String("[f]")) {
        if (fields.size() < 3 || !isSumText(fields.at(1)))
            return false;
        entry->type = tag == QLatin1String("[s]") ? PatchEntry::StandardEntry : PatchEntry::FullCheckEntry;
        entry->crc = fields.at(1).toString();
        path = fields.at(2);
    } else if (tag == QLatin1String("[d]")) {
        if (fields.size() < 2)
            return false;
        entry->type = PatchEntry::DeleteEntry;
        path = fields.at(1);
    } else {
        return false;
    }
    if (!staysInsideGameFolder(path))
        return false;
    entry->path = path.toString();
    return true;
}

} // namespace

int parsePatchList(const QByteArray& body, QList<PatchEntry>& patches)
{
    const int nul = body.indexOf('\0');
    const QString text = QString::fromUtf8(body.constData(), nul < 0 ? body.size() : nul);
    const QVector<QStringRef> lines = text.splitRef(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    int usable = 0;
    for (const QStringRef& line : lines) {
        PatchEntry entry;
        if (parseLine(line, &entry)) {
            patches.append(entry);
            ++usable;
        } else {
            qDebug() << "Skipped patch list line:" << line;
        }
    }
    return usable;
}
