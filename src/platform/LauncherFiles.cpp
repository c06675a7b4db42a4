#include "LauncherFiles.h"

#include "FileSystemPath.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace LauncherFiles {

QString appFileName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString appBaseName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).baseName();
}

QString exePath()
{
    return QStringLiteral(".\\") + appFileName();
}

QString oldCopy(const QString& exePath)
{
    return exePath + QStringLiteral(".old");
}

QString newLauncherMarker()
{
    return QStringLiteral(".!!!.exe");
}

QString leftoverNewLauncher()
{
    return appBaseName() + newLauncherMarker();
}

QString settingsFile(const QString& exePath)
{
    if (exePath.isEmpty())
        return QStringLiteral(".\\kestrune.ini");
    return QStringLiteral(".\\") + QFileInfo(fileSystemPath(exePath)).baseName() + QStringLiteral(".ini");
}

QString lockFile()
{
    return appBaseName() + QStringLiteral(".lock");
}

} // namespace LauncherFiles
