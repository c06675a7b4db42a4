#include "E2eGameFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>

#include <unistd.h>

namespace {

const int killWaitMs = 10000;

/// QTemporaryDir's own template, or one inside `parentFolder`.
QString folderTemplate(const QString& parentFolder)
{
    if (parentFolder.isEmpty())
        return QDir::tempPath() + QLatin1Char('/') + QCoreApplication::applicationName()
            + QStringLiteral("-XXXXXX");
    return parentFolder + QStringLiteral("/game-XXXXXX");
}

} // namespace

E2eGameFolder::E2eGameFolder(const QString& parentFolder)
    : m_folder(folderTemplate(parentFolder))
{
    // A file, not a pipe: a launcher that logs much must never wait for the test to read.
    m_launcher.setProcessChannelMode(QProcess::MergedChannels);
    m_launcher.setStandardOutputFile(logPath(), QIODevice::Append);
}

E2eGameFolder::~E2eGameFolder()
{
    if (isRunning())
        kill();
}

QString E2eGameFolder::launcherBuild()
{
    return QString::fromLatin1(KESTRUNE_E2E_LAUNCHER);
}

bool E2eGameFolder::prepare()
{
    const QString launcher = filePath(QStringLiteral("Kestrune"));
    return m_folder.isValid() && QFile::copy(launcherBuild(), launcher)
        && QFile::setPermissions(launcher, QFile::permissions(launcherBuild()))
        && StandInGameClient::install(m_folder.path());
}

QString E2eGameFolder::filePath(const QString& relativePath) const
{
    return m_folder.filePath(QString(relativePath).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

void E2eGameFolder::writeSettings(const QVariantMap& options)
{
    QSettings settings(filePath(QStringLiteral("Kestrune.ini")), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Options"));
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
    settings.sync();
}

QVariant E2eGameFolder::setting(const QString& key) const
{
    QSettings settings(filePath(QStringLiteral("Kestrune.ini")), QSettings::IniFormat);
    return settings.value(QStringLiteral("Options/") + key);
}

bool E2eGameFolder::start()
{
    return startLauncher(m_launcher);
}

bool E2eGameFolder::startAnother(QProcess& launcher)
{
    return startLauncher(launcher);
}

bool E2eGameFolder::startLauncher(QProcess& launcher)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    // The web engine cannot sandbox itself as root and has no GPU under Xvfb.
    if (geteuid() == 0)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    launcher.setProcessEnvironment(environment);
    launcher.setWorkingDirectory(m_elsewhere.path());
    launcher.start(filePath(QStringLiteral("Kestrune")), QStringList());
    return launcher.waitForStarted(10000);
}

bool E2eGameFolder::waitForExit(int timeoutMs)
{
    return m_launcher.state() == QProcess::NotRunning || m_launcher.waitForFinished(timeoutMs);
}

void E2eGameFolder::kill()
{
    m_launcher.kill();
    m_launcher.waitForFinished(killWaitMs);
}

QString E2eGameFolder::output() const
{
    QFile log(logPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(6000)) : QString();
}
