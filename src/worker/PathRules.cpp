#include "PathRules.h"

#include <QRegularExpression>
#include <QVector>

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
    QString result;
    result.reserve(path.size());
    const int length = path.size();
    int i = 0;
    while (i < length) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('.')) {
            int end = i;
            while (end < length && path.at(end) == QLatin1Char('.'))
                ++end;
            if (end == length || !isSeparator(path.at(end)))
                result.append(path.midRef(i, end - i));
            i = end;
            continue;
        }
        if (!isSeparator(c) || result.isEmpty() || result.back() != c)
            result.append(c);
        ++i;
    }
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
    const QVector<QStringRef> segments = path.splitRef(QRegularExpression(QStringLiteral("[\\\\/]")));
    return std::any_of(segments.cbegin(), segments.cend(),
                       [](const QStringRef& segment) { return segment == QLatin1String(".."); });
}

bool isContainedEntryName(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
        return false;
    return !hasParentSegment(name);
}
