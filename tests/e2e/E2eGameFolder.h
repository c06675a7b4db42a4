#pragma once

#include "ServerProcess.h"
#include "StandInGameClient.h"

#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

/// A throw-away game folder holding a copy of the launcher under test ("Kestrune") and the
/// stand-in game client ("system/vorta.exe"), and the launcher's run in it. The launcher gets
/// a configuration folder of its own (its proxy password key lives there).
class E2eGameFolder
{
public:
    /// The folder is made in `parentFolder`, or in the system's temporary folder.
    explicit E2eGameFolder(const QString& parentFolder = QString());
    ~E2eGameFolder();
    E2eGameFolder(const E2eGameFolder&) = delete;
    E2eGameFolder& operator=(const E2eGameFolder&) = delete;

    /// The launcher under test as built (file-system path).
    static QString launcherBuild();

    /// Copies the launcher in and installs the stand-in client; false when either fails.
    bool prepare();
    QString path() const { return m_folder.path(); }
    /// A file-system path inside the folder, from a relative one in either separator form.
    QString filePath(const QString& relativePath) const;
    /// The configuration folder that the launcher and storeProxyPassword() use.
    QString configFolder() const { return m_config.path(); }

    /// Sets keys of the group "Options" in Kestrune.ini.
    void writeSettings(const QVariantMap& options);
    QVariant setting(const QString& key) const;

    /// Starts the launcher (from another working folder: it must find its own).
    bool start();
    /// Starts one more launcher in this folder, as a player would while the first still runs.
    bool startAnother(QProcess& launcher);
    /// Waits at most `timeoutMs` for the launcher to exit.
    bool waitForExit(int timeoutMs);
    int exitCode() const { return m_launcher.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_launcher.exitStatus(); }
    bool isRunning() const { return m_launcher.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_launcher.processId(); }
    /// Kills the launcher at once (SIGKILL), as a crash or a power cut would.
    void kill();
    /// The end of what the launcher runs wrote to their standard output and error.
    QString output() const;

    StandInGameClient::Record gameRecord() const { return StandInGameClient::read(m_folder.path()); }

private:
    bool startLauncher(QProcess& launcher);
    QString logPath() const { return m_elsewhere.filePath(QStringLiteral("launcher.log")); }

    QTemporaryDir m_folder;
    QTemporaryDir m_config;
    QTemporaryDir m_elsewhere;
    ServerProcess m_launcher;
};
