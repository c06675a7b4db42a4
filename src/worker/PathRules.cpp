#include "PathRules.h"

#include "FileSystemPath.h"

#include <QDir>
#include <QRegularExpression>
#include <QVector>

#include <algorithm>

namespace {

void replaceWhilePresent(QString& text, const QString& pattern, const QString& replacement)
{
    while (text.contains(pattern))
        text.replace(pattern, replacement);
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
    replaceWhilePresent(path, QStringLiteral(".\\"), QStringLiteral("\\"));
    replaceWhilePresent(path, QStringLiteral("./"), QStringLiteral("/"));
    replaceWhilePresent(path, QStringLiteral("\\\\"), QStringLiteral("\\"));
    replaceWhilePresent(path, QStringLiteral("//"), QStringLiteral("/"));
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

bool staysInsideGameFolder(const QString& path)
{
    const QString cleaned = QDir::cleanPath(fileSystemPath(path));
    return !QDir::isAbsolutePath(cleaned) && cleaned != QLatin1String(".") && cleaned != QLatin1String("..")
        && !cleaned.startsWith(QLatin1String("../"));
}
