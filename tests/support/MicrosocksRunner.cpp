#include "MicrosocksRunner.h"

MicrosocksRunner::MicrosocksRunner(const QString& user, const QString& password)
    : ProxyRunner(QStringLiteral("/usr/bin/microsocks"), user, password)
{
}

QStringList MicrosocksRunner::prepare(const QString& folder, quint16 port)
{
    Q_UNUSED(folder)
    QStringList arguments { QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
        QString::number(port) };
    if (!user().isEmpty())
        arguments << QStringLiteral("-u") << user() << QStringLiteral("-P") << password();
    return arguments;
}

QString MicrosocksRunner::logFilePath() const
{
    return folderPath() + QStringLiteral("/microsocks.log");
}
