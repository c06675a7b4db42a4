#include "TinyproxyRunner.h"

#include <QFile>
#include <QTextStream>

TinyproxyRunner::TinyproxyRunner(const QString& user, const QString& password)
    : ProxyRunner(QStringLiteral("/usr/bin/tinyproxy"), user, password)
{
}

QStringList TinyproxyRunner::prepare(const QString& folder, quint16 port)
{
    const QString configPath = folder + QStringLiteral("/tinyproxy.conf");
    QFile config(configPath);
    if (config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream out(&config);
        out << "Port " << port << '\n'
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "MaxClients 50\n"
            << "Allow 127.0.0.1\n"
            << "DisableViaHeader Yes\n"
            << "LogLevel Connect\n"
            << "LogFile \"" << logFilePath() << "\"\n";
        if (!user().isEmpty())
            out << "BasicAuth " << user() << ' ' << password() << '\n';
    }
    return { QStringLiteral("-d"), QStringLiteral("-c"), configPath };
}

QString TinyproxyRunner::logFilePath() const
{
    return folderPath() + QStringLiteral("/tinyproxy.log");
}
