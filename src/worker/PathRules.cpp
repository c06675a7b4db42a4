#include "PathRules.h"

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
