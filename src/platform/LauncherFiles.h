#pragma once

#include <QString>

/// The names of the launcher's own files, in the launcher's path form and relative to the game
/// folder (the executable's folder, which start-up makes the current one). They all derive
/// from the running executable's name.
namespace LauncherFiles {

/// The running executable's file name, extension included (Kestrune, Kestrune.exe).
QString appFileName();
/// The running executable's file name up to its first point (Kestrune).
QString appBaseName();
/// ".\" followed by the executable's file name.
QString exePath();
/// Where a self-replacement keeps the executable it replaces: `exePath` followed by ".old".
QString oldCopy(const QString& exePath);
/// The ending that marks the new launcher in a patch list (".!!!.exe").
QString newLauncherMarker();
/// The new launcher that a replacement cut short can leave: the base name followed by
/// ".!!!.exe".
QString leftoverNewLauncher();
/// The settings file of the executable at `exePath`: ".\" followed by its base name and
/// ".ini"; ".\kestrune.ini" for an empty path.
QString settingsFile(const QString& exePath);
/// The lock file that keeps one launcher per folder: the base name followed by ".lock".
QString lockFile();

} // namespace LauncherFiles
