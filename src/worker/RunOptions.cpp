#include "RunOptions.h"

#include "LauncherLock.h"
#include "SettingsText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

RunOptions readRunOptions(const QSettings* sett, Updater::CheckMode checkMode)
{
    RunOptions options;
    options.checkMode = checkMode;
    options.languageSuffix
        = QLatin1Char('.') + settingsText(sett, QStringLiteral("Options/Language")).toLower();
    options.selfUpdate = sett->value(QStringLiteral("Options/SelfUpdate"), 1).toBool();
    options.exceptFiles = settingsText(sett, QStringLiteral("Options/ExceptFiles"));
    options.launcherName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    options.settingsFile = QDir::current().relativeFilePath(QFileInfo(sett->fileName()).absoluteFilePath());
    options.lockFile = LauncherLock::fileName();
    return options;
}
