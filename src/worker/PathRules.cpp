#include "PathRules.h"

#include "FileSystemPath.h"

#include <QDir>

#include <algorithm>

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

void removeSeparatorsAndPoints(QString& text)
{
    text.remove(QLatin1Char('\\'));
    text.remove(QLatin1Char('/'));
    text.remove(QLatin1Char('.'));
}

} // namespace

QString& normalizePath(QString& path)
{
    // Replacing ".\" and "./" until neither is left drops every run of points that ends at a
    // separator, and collapsing doubled separators leaves one of each run. One pass does both,
    // so a path of many points costs no more than its length (a pass per point is quadratic).
    const QChar* in = path.constData();
    const int length = path.size();
    QString result(length, Qt::Uninitialized);
    QChar* const begin = result.data();
    QChar* out = begin;
    int i = 0;
    while (i < length) {
        const QChar c = in[i];
        if (c == QLatin1Char('.')) {
            int end = i;
            while (end < length && in[end] == QLatin1Char('.'))
                ++end;
            if (end == length || !isSeparator(in[end])) {
                std::copy(in + i, in + end, out);
                out += end - i;
            }
            i = end;
            continue;
        }
        if (!isSeparator(c) || out == begin || out[-1] != c)
            *out++ = c;
        ++i;
    }
    result.truncate(static_cast<int>(out - begin));
    path = result;
    return path;
}

bool isExceptedFile(QString exceptFiles, QString path)
{
    if (exceptFiles.isEmpty())
        return false;
    removeSeparatorsAndPoints(exceptFiles);
    if (hasLanguageSuffix(path))
        path.chop(3);
    removeSeparatorsAndPoints(path);
    return exceptFiles.contains(path + QLatin1Char(';'), Qt::CaseInsensitive);
}

bool hasLanguageSuffix(const QString& path)
{
    return path.endsWith(QLatin1String(".en"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".ru"), Qt::CaseInsensitive);
}

bool hasParentSegment(const QString& path)
{
    const int length = path.size();
    int segmentStart = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && !isSeparator(path.at(i)))
            continue;
        if (i - segmentStart == 2 && path.at(segmentStart) == QLatin1Char('.') && path.at(segmentStart + 1) == QLatin1Char('.'))
            return true;
        segmentStart = i + 1;
    }
    return false;
}

bool isContainedEntryName(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
        return false;
    return !hasParentSegment(name);
}

bool staysInsideGameFolder(const QString& path)
{
    const QString cleaned = QDir::cleanPath(fileSystemPath(path));
    return !QDir::isAbsolutePath(cleaned) && cleaned != QLatin1String(".") && cleaned != QLatin1String("..")
        && !cleaned.startsWith(QLatin1String("../"));
}
