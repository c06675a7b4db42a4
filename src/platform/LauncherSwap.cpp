#include "LauncherSwap.h"

#include "FileReplace.h"
#include "FileSystemPath.h"
#include "LauncherFiles.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

LauncherSwap::LauncherSwap(const QString& exePath, const QString& newLauncher)
    : m_exe(fileSystemPath(exePath))
    , m_oldCopy(fileSystemPath(LauncherFiles::oldCopy(exePath)))
    , m_newLauncher(fileSystemPath(newLauncher))
{
}

bool LauncherSwap::run()
{
#ifdef Q_OS_WIN
    return renameTwice();
#else
    return replaceByRename();
#endif
}

#ifdef Q_OS_WIN

// Windows cannot give a running executable's name to another file, but it can move the running
// executable aside: two renames, with a moment between them when no launcher has the name.
bool LauncherSwap::renameTwice()
{
    QFile executable(m_exe);
    const QFileDevice::Permissions permissions = executable.permissions();

    QFile::remove(m_oldCopy);
    if (stopsAfter(Step::OldCopyRemoved))
        return true;
    if (!executable.rename(m_oldCopy)) {
        m_error = executable.errorString();
        return false;
    }
    if (stopsAfter(Step::OldCopyKept))
        return true;
    QFile launcher(m_newLauncher);
    if (!launcher.rename(m_exe)) {
        m_error = launcher.errorString();
        QFile::rename(m_oldCopy, m_exe);
        return false;
    }
    if (!launcher.setPermissions(permissions)) {
        m_error = launcher.errorString();
        launcher.rename(m_newLauncher);
        QFile::rename(m_oldCopy, m_exe);
        return false;
    }
    return true;
}

#else

// The executable's name goes from the running launcher to the new one in a single rename,
// which replaces it atomically; the new launcher is on disk whole before that.
bool LauncherSwap::replaceByRename()
{
    QFile::remove(m_oldCopy);
    if (stopsAfter(Step::OldCopyRemoved))
        return true;
    if (!keepOldCopy())
        return false;
    if (stopsAfter(Step::OldCopyKept))
        return true;
    if (!writeNewLauncherToDisk()) {
        QFile::remove(m_oldCopy);
        return false;
    }
    if (stopsAfter(Step::NewLauncherOnDisk))
        return true;
    if (!replaceFile(m_newLauncher, m_exe, &m_error)) {
        QFile::remove(m_oldCopy);
        return false;
    }
    if (stopsAfter(Step::NewLauncherNamed))
        return true;
    return writeFolderToDisk();
}

// The running executable keeps its name meanwhile: a second name for the same file, or a copy
// where the file system gives this file no further name.
bool LauncherSwap::keepOldCopy()
{
    if (::link(QFile::encodeName(m_exe).constData(), QFile::encodeName(m_oldCopy).constData()) == 0)
        return true;
    if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
        return failWithErrno();
    QFile executable(m_exe);
    if (executable.copy(m_oldCopy))
        return true;
    m_error = executable.errorString();
    return false;
}

// The one file of the update whose loss stops every later start: a power loss after the
// rename must not leave it empty or without its execute bits.
bool LauncherSwap::writeNewLauncherToDisk()
{
    struct stat executable;
    if (::stat(QFile::encodeName(m_exe).constData(), &executable) != 0)
        return failWithErrno();
    const int launcher = ::open(QFile::encodeName(m_newLauncher).constData(), O_RDONLY | O_CLOEXEC);
    if (launcher < 0)
        return failWithErrno();
    const bool written = ::fchmod(launcher, executable.st_mode & 07777) == 0 && ::fsync(launcher) == 0;
    if (!written)
        failWithErrno();
    ::close(launcher);
    return written;
}

bool LauncherSwap::writeFolderToDisk()
{
    const QByteArray folderPath = QFile::encodeName(QFileInfo(m_exe).absolutePath());
    const int folder = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return failWithErrno();
    const bool written = ::fsync(folder) == 0;
    if (!written)
        failWithErrno();
    ::close(folder);
    return written;
}

bool LauncherSwap::failWithErrno()
{
    m_error = qt_error_string(errno);
    return false;
}

#endif
