#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

/// Runs `program` with `arguments` (bounded); false with its output in `error` when it fails.
bool runTool(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(5000);
        *error = program + QStringLiteral(" did not finish");
        return false;
    }
    *error = QString::fromLocal8Bit(tool.readAll()).trimmed();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

SmallDisk::SmallDisk(const QString& folder, int sizeKiB)
    : m_folder(folder)
    , m_sizeKiB(sizeKiB)
{
    QDir().mkpath(folder);
    m_mounted = runTool(QStringLiteral("mount"),
        { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
            QStringLiteral("size=%1k").arg(sizeKiB), QStringLiteral("tmpfs"), folder },
        &m_error);
}

SmallDisk::~SmallDisk()
{
    QString error;
    if (m_mounted)
        runTool(QStringLiteral("umount"), { QStringLiteral("-l"), m_folder }, &error);
}

bool SmallDisk::leaveFree(qint64 freeBytes)
{
    const qint64 fill = qint64(m_sizeKiB) * 1024 - freeBytes;
    if (fill <= 0)
        return true;
    QFile ballast(ballastPath());
    return ballast.open(QIODevice::WriteOnly) && ballast.write(QByteArray(int(fill), 'x')) == fill;
}

bool SmallDisk::makeRoom()
{
    return QFile::remove(ballastPath());
}
