#include "GameFolderPath.h"

#include <QString>

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

} // namespace

bool staysInsideGameFolder(QStringView path)
{
    if (path.isEmpty() || isSeparator(path.front()))
        return false;
    qsizetype segmentStart = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
        if (!isSeparator(c))
            continue;
        if (path.mid(segmentStart, i - segmentStart) == QLatin1String(".."))
            return false;
        segmentStart = i + 1;
    }
    const QStringView last = path.mid(segmentStart);
    return !last.isEmpty() && last != QLatin1String(".") && last != QLatin1String("..");
}
