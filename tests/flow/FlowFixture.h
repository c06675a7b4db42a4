#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

class MainWindow;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class Updater;

/// A real main window in this test process, started in a throw-away game folder that is the
/// current folder while the window lives, with the launcher settings given.
class FlowFixture
{
public:
    FlowFixture();
    ~FlowFixture();

    /// Creates the folder, writes `settings` (keys of the group "Options"; "ProxyPass" in its
    /// protected form) into the settings file that the window's Updater reads, and shows a new window; init
    /// runs on the next event loop turn. False when the folder cannot be made.
    bool startWindow(const QMap<QString, QVariant>& settings);
    /// Writes `content` to `relativePath` (slash form) below the game folder.
    bool writeGameFile(const QString& relativePath, const QByteArray& content) const;
    QString gamePath(const QString& relativePath) const;

    MainWindow* window() const { return mainWindow.get(); }
    Updater* updater() const;
    QAbstractButton* button(const char* name) const;
    QComboBox* versionList() const;
    QCheckBox* checkModeBox() const;
    QString status() const;
    /// The versions in the list, top to bottom.
    QStringList versions() const;

private:
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MainWindow> mainWindow;
    QString previousFolder;
};
