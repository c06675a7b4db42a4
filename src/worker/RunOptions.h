#pragma once

#include "Updater.h"

#include <QString>

class QSettings;

/// The settings of one update run, read once at its start, and the files of the running
/// launcher that the run must leave alone.
struct RunOptions
{
    Updater::CheckMode checkMode = Updater::QuickCheck;
    /// ".ru" or ".en" for the chosen language; "." without one, which no variant ends in.
    QString languageSuffix;
    bool selfUpdate = true;
    QString exceptFiles;
    QString launcherName;
    QString settingsFile;
    QString lockFile;
};

/// The options of a run in `checkMode` from the launcher settings `sett`, with the running
/// launcher's file names relative to the current directory (the game folder).
RunOptions readRunOptions(const QSettings* sett, Updater::CheckMode checkMode);
