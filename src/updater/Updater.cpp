#include "Updater.h"

#include "FileSystemPath.h"

#include <QFileInfo>
#include <QSettings>

namespace {

const QString optionsGroup = QStringLiteral("Options");

QString settingsFileName(const QString& exePath)
{
    if (exePath.isEmpty())
        return QStringLiteral(".\\kestrune.ini");
    return QStringLiteral(".\\") + QFileInfo(fileSystemPath(exePath)).baseName() + QStringLiteral(".ini");
}

} // namespace

Updater::Updater(QNetworkAccessManager* networkManager, const QString& exePath, QObject* parent)
    : QObject(parent)
    , settings(new QSettings(fileSystemPath(settingsFileName(exePath)), QSettings::IniFormat, this))
    , checkMode(QuickCheck)
    , networkManager(networkManager)
{
}

Updater::~Updater() = default;

void Updater::ensureDefaultSettings()
{
    const QList<QPair<QString, QVariant>> defaults = {
        {QStringLiteral("ProxyType"), 0},
        {QStringLiteral("ProxyAddress"), QString()},
        {QStringLiteral("ProxyPort"), 0},
        {QStringLiteral("ProxyUser"), QString()},
        {QStringLiteral("ProxyPass"), QString()},
        {QStringLiteral("AutoUpdate"), 0},
        {QStringLiteral("AutoRun"), 0},
        {QStringLiteral("GameVersion"), QString()},
        {QStringLiteral("Language"), QStringLiteral("EN")},
        {QStringLiteral("SelfUpdate"), 1},
    };
    settings->beginGroup(optionsGroup);
    for (const auto& [key, value] : defaults) {
        if (!settings->contains(key))
            settings->setValue(key, value);
    }
    settings->endGroup();
    settings->sync();
}

bool Updater::autoRun() const
{
    return settings->value(QStringLiteral("Options/AutoRun"), false).toBool();
}

bool Updater::autoUpdate() const
{
    return settings->value(QStringLiteral("Options/AutoUpdate"), false).toBool();
}

bool Updater::forceFullCheck() const
{
    return settings->value(QStringLiteral("Options/ForceFullCheck"), false).toBool();
}

QString Updater::gameVersion() const
{
    return settings->value(QStringLiteral("Options/GameVersion")).toString();
}

QString Updater::language() const
{
    return settings->value(QStringLiteral("Options/Language"), QStringLiteral("EN")).toString();
}

void Updater::setGameVersion(const QString& version)
{
    settings->setValue(QStringLiteral("Options/GameVersion"), version);
}

void Updater::removeForceFullCheck()
{
    const QString key = QStringLiteral("Options/ForceFullCheck");
    if (!settings->contains(key))
        return;
    settings->remove(key);
    settings->sync();
}

void Updater::setLanguage(QString language)
{
    settings->setValue(QStringLiteral("Options/Language"), language);
    settings->sync();
}

void Updater::setFullCheckMode(bool bSet)
{
    checkMode = bSet ? FullCheck : QuickCheck;
}

// The network operations below are filled in with mirror discovery and the manifests.
void Updater::loadOptions() {}
void Updater::lookupMirrors(const QString&) {}
int Updater::downloadOptions() { return -1; }
QString Updater::introRootPath() const { return QString(); }
QString Updater::patchRootPath() const { return QString(); }
QString Updater::patchInfoUrl() const { return QString(); }
void Updater::downloadPatchInfo(const QString&) {}
void Updater::optionsFinished() {}
void Updater::patchInfoFinished() {}
