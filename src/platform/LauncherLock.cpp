#include "LauncherLock.h"

#include "FileSystemPath.h"
#include "LauncherFiles.h"

#include <QDir>

QString LauncherLock::fileName()
{
    return LauncherFiles::lockFile();
}

// The lock file's default age rule stays: a live holder keeps its file open and locked, so a
// file found old is removed only once its holder is gone, and a file that a kill left unwritten
// (naming no holder) is freed by that rule alone.
LauncherLock::LauncherLock(const QString& folder)
    : m_lockFile(QDir(folder).absoluteFilePath(fileSystemPath(fileName())))
{
}

bool LauncherLock::acquire()
{
    return m_lockFile.tryLock(0);
}

void LauncherLock::release()
{
    m_lockFile.unlock();
}
