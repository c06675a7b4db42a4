#pragma once

#include "Installation.h"
#include "PatchEntry.h"
#include "RunOptions.h"

#include <QString>

#include <optional>

/// What an update run does with each entry of the list, decided from the entry and the run's
/// options alone, without touching the disk.
namespace RunPlan {

/// The text of `path` after its last "\" or "/".
QString fileNamePart(const QString& path);
/// Whether `entry` carries the new launcher.
bool isLauncherEntry(const PatchEntry& entry);
/// The entry's path relative to the current directory, the game folder: ".\" and `path`.
QString localPath(const PatchEntry& entry);

/// Where the file of `entry` comes from and goes, or nothing when the run leaves the entry
/// alone: not selected (self-update off, excepted, full check only, another language), a
/// target that is the folder's lock, or a path that the run would use outside the game
/// folder. The list comes from the mirror, so every path is judged as it is used, a
/// variant's target after its suffix is gone.
std::optional<Installation> plannedInstallation(const PatchEntry& entry, const RunOptions& options);

/// Whether a delete entry may move the file at `localPath` away: it lies in the game folder
/// and is neither the launcher nor its settings, which the next start needs, nor the lock that
/// keeps a second launcher out of the folder while this one runs.
bool mayBackUp(const QString& localPath, const RunOptions& options);
/// Where a delete entry's file with the Adler-32 `sum` is kept: the backup folder, its file
/// name and the sum as eight hexadecimal digits.
QString backupPath(const PatchEntry& entry, quint32 sum);
/// The folder of the backups.
QString backupFolder();

} // namespace RunPlan
