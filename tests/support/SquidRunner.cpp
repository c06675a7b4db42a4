#include "SquidRunner.h"

#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

/// The user that squid runs as when started by root; it writes its logs into the folder.
const char* const squidUser = "proxy";

} // namespace

SquidRunner::SquidRunner(const QString& user, const QString& password)
    : ProxyRunner(QStringLiteral("/usr/sbin/squid"), user, password)
{
}

QStringList SquidRunner::prepare(const QString& folder, quint16 port)
{
    if (geteuid() == 0) {
        if (const passwd* account = getpwnam(squidUser))
            if (chown(folder.toLocal8Bit().constData(), account->pw_uid, account->pw_gid) != 0)
                qWarning("squid may not write its logs: %s", strerror(errno));
    }
    const QString passwordsPath = folder + QStringLiteral("/digest.passwords");
    QFile passwords(passwordsPath);
    if (passwords.open(QIODevice::WriteOnly | QIODevice::Truncate))
        passwords.write((user() + QLatin1Char(':') + password() + QLatin1Char('\n')).toUtf8());
    passwords.close();
    passwords.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

    const QString configPath = folder + QStringLiteral("/squid.conf");
    QFile config(configPath);
    if (config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream out(&config);
        out << "http_port 127.0.0.1:" << port << '\n'
            << "visible_hostname kestrune-test\n"
            << "pid_filename none\n"
            << "cache deny all\n"
            << "cache_mem 0 MB\n"
            << "cache_store_log none\n"
            << "netdb_filename none\n"
            << "pinger_enable off\n"
            << "shutdown_lifetime 0 seconds\n"
            << "max_filedescriptors 1024\n"
            << "coredump_dir " << folder << '\n'
            << "cache_log " << folder << "/cache.log\n"
            << "access_log stdio:" << logFilePath() << '\n'
            << "cache_effective_user " << squidUser << '\n';
        out << "auth_param digest program /usr/lib/squid/digest_file_auth " << passwordsPath << '\n'
            << "auth_param digest realm kestrune-test\n"
            << "acl authenticated proxy_auth REQUIRED\n"
            << "http_access allow authenticated\n"
            << "http_access deny all\n";
    }
    return { QStringLiteral("-N"), QStringLiteral("-f"), configPath };
}

QString SquidRunner::logFilePath() const
{
    return folderPath() + QStringLiteral("/access.log");
}
