#include "FileSystemPath.h"

QString fileSystemPath(const QString& launcherPath)
{
#ifdef Q_OS_WIN
    return launcherPath;
#else
    QString path = launcherPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
#endif
}
