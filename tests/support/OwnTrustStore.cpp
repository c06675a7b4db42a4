#include "OwnTrustStore.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace {

const char* const systemAuthorities = "/etc/ssl/certs";
const int rehashTimeoutMs = 30000;

} // namespace

bool enterOwnMounts()
{
    // Private: mounts made here stay out of the namespace that this one was copied from.
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool trustOnly(const QSslCertificate& authority, const QString& folder, QString* error)
{
    QFile file(folder + QStringLiteral("/authority.pem"));
    if (!file.open(QIODevice::WriteOnly) || file.write(authority.toPem()) < 0) {
        *error = file.errorString();
        return false;
    }
    file.close();
    // OpenSSL finds an authority by the hash of its name.
    QProcess rehash;
    rehash.setProcessChannelMode(QProcess::MergedChannels);
    rehash.start(QStringLiteral("openssl"), { QStringLiteral("rehash"), folder });
    if (!rehash.waitForFinished(rehashTimeoutMs) || rehash.exitCode() != 0) {
        *error = QStringLiteral("openssl rehash: ") + QString::fromLocal8Bit(rehash.readAll());
        return false;
    }
    if (mount(folder.toLocal8Bit().constData(), systemAuthorities, nullptr, MS_BIND, nullptr) != 0) {
        *error = QStringLiteral("bind mount over %1: %2")
                     .arg(QLatin1String(systemAuthorities), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}
