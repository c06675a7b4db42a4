#pragma once

#include <QString>

/// Turns a path written the launcher's way (backslash separators, as the patch list, the
/// settings file names and the status texts give it) into the form this platform's file
/// system expects. Every QFile, QDir, QFileInfo and QProcess call goes through it; texts the
/// user sees, URLs and stored formats keep the backslash form.
QString fileSystemPath(const QString& launcherPath);
