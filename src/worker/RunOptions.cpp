#include "RunOptions.h"

#include "LauncherFiles.h"
#include "LauncherLock.h"
#include "SettingsKeys.h"
#include "SettingsText.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

RunOptions readRunOptions(const QSettings* sett, Updater::CheckMode checkMode)
{
    RunOptions options;
    options.checkMode = checkMode;
    options.languageSuffix = QLatin1Char('.') + settingsText(sett, SettingsKeys::language).toLower();
    options.selfUpdate = sett->value(SettingsKeys::selfUpdate, 1).toBool();
    options.exceptFiles = settingsText(sett, SettingsKeys::exceptFiles);
    options.launcherName = LauncherFiles::appFileName();
    options.settingsFile = QDir::current().relativeFilePath(QFileInfo(sett->fileName()).absoluteFilePath());
    options.lockFile = LauncherLock::fileName();
    return options;
}
