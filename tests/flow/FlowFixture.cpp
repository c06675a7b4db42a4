#include "FlowFixture.h"

#include "MainWindow.h"
#include "MetaTypes.h"
#include "ProxyPassword.h"
#include "Updater.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>

FlowFixture::FlowFixture()
    : previousFolder(QDir::currentPath())
{
}

FlowFixture::~FlowFixture()
{
    mainWindow.reset();
    QDir::setCurrent(previousFolder);
}

bool FlowFixture::startWindow(const QMap<QString, QVariant>& settings)
{
    // As the entry point does, for the queued signals between the window and the worker.
    registerMetaTypes();
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid() || !QDir::setCurrent(folder->path()))
        return false;
    {
        // The Updater names its settings file after the running executable.
        const QString iniName
            = QFileInfo(QCoreApplication::applicationFilePath()).baseName() + QStringLiteral(".ini");
        QSettings file(folder->path() + QLatin1Char('/') + iniName, QSettings::IniFormat);
        file.beginGroup(QStringLiteral("Options"));
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            if (it.key() == QLatin1String("ProxyPass"))
                storeProxyPassword(&file, it.key(), it.value().toString());
            else
                file.setValue(it.key(), it.value());
        }
        file.endGroup();
        file.sync();
    }
    mainWindow = std::make_unique<MainWindow>();
    mainWindow->show();
    return true;
}

bool FlowFixture::writeGameFile(const QString& relativePath, const QByteArray& content) const
{
    const QString path = gamePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QString FlowFixture::gamePath(const QString& relativePath) const
{
    return folder->path() + QLatin1Char('/') + relativePath;
}

Updater* FlowFixture::updater() const
{
    return mainWindow->findChild<Updater*>();
}

QAbstractButton* FlowFixture::button(const char* name) const
{
    return mainWindow->findChild<QAbstractButton*>(QLatin1String(name));
}

QComboBox* FlowFixture::versionList() const
{
    return mainWindow->findChild<QComboBox*>(QStringLiteral("cbGameVersion"));
}

QCheckBox* FlowFixture::checkModeBox() const
{
    return mainWindow->findChild<QCheckBox*>(QStringLiteral("cbCheckMode"));
}

QString FlowFixture::status() const
{
    return mainWindow->findChild<QLabel*>(QStringLiteral("lblStatus"))->text();
}

QStringList FlowFixture::versions() const
{
    QStringList names;
    for (int i = 0; i < versionList()->count(); ++i)
        names << versionList()->itemText(i);
    return names;
}
