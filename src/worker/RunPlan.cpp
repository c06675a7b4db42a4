#include "RunPlan.h"

#include "FileSystemPath.h"
#include "GameFolderPath.h"
#include "LauncherFiles.h"
#include "PathRules.h"

#include <QDir>

namespace {

const QString LauncherMarker = LauncherFiles::newLauncherMarker();
const QString BackupFolder = QStringLiteral(".\\__TMP__");
/// The ending of the file, beside its target, into which a pack entry is unpacked first.
const QString StagingEnding = QStringLiteral(".new");

/// True when two launcher-form paths relative to the game folder name the same file once
/// cleaned lexically.
bool isSameFile(const QString& path, const QString& other)
{
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity FileNameCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity FileNameCase = Qt::CaseSensitive;
#endif
    return QDir::cleanPath(fileSystemPath(path)).compare(QDir::cleanPath(fileSystemPath(other)), FileNameCase)
        == 0;
}

} // namespace

namespace RunPlan {

QString fileNamePart(const QString& path)
{
    const int separator = qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(separator + 1);
}

bool isLauncherEntry(const PatchEntry& entry)
{
    return entry.path.contains(LauncherMarker, Qt::CaseInsensitive);
}

QString localPath(const PatchEntry& entry)
{
    return QStringLiteral(".\\") + entry.path;
}

std::optional<Installation> plannedInstallation(const PatchEntry& entry, const RunOptions& options)
{
    const bool launcher = isLauncherEntry(entry);
    if (launcher ? !options.selfUpdate : isExceptedFile(options.exceptFiles, entry.path))
        return std::nullopt;
    if (entry.type == PatchEntry::FullCheckEntry && options.checkMode == Updater::QuickCheck)
        return std::nullopt;

    const QString local = localPath(entry);
    Installation installation;
    installation.listedPath = entry.path;
    installation.packPath = local + QLatin1Char('.') + entry.crc + QStringLiteral(".pack");
    installation.stagingPath = local + QLatin1Char('.') + entry.crc + StagingEnding;
    installation.entryName = fileNamePart(entry.path);
    installation.targetPath = local;
    if (!launcher && hasLanguageSuffix(local)) {
        if (local.right(3) != options.languageSuffix)
            return std::nullopt;
        installation.targetPath.chop(3);
    }
    if (isSameFile(installation.targetPath, options.lockFile))
        return std::nullopt;
    installation.checkedPath
        = launcher ? QStringLiteral(".\\") + options.launcherName : installation.targetPath;
    installation.expected = entry.crc.toUInt(nullptr, 16);
    installation.newLauncher = launcher;
    for (const QString* path :
        { &installation.packPath, &installation.stagingPath, &installation.targetPath }) {
        if (!staysInsideGameFolder(*path))
            return std::nullopt;
    }
    return installation;
}

bool mayBackUp(const QString& localPath, const RunOptions& options)
{
    return staysInsideGameFolder(localPath) && !isSameFile(localPath, options.launcherName)
        && !isSameFile(localPath, options.settingsFile) && !isSameFile(localPath, options.lockFile);
}

QString backupPath(const PatchEntry& entry, quint32 sum)
{
    return BackupFolder + QLatin1Char('\\') + fileNamePart(entry.path) + QLatin1Char('.')
        + QStringLiteral("%1").arg(sum, 8, 16, QLatin1Char('0'));
}

QString backupFolder()
{
    return BackupFolder;
}

} // namespace RunPlan
