#include "TestCertificates.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>

namespace {

const int opensslTimeoutMs = 30000;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool TestCertificates::make(const QStringList& names)
{
    if (!folder.isValid()) {
        lastError = folder.errorString();
        return false;
    }
    QStringList alternativeNames;
    for (const QString& name : names)
        alternativeNames << (QHostAddress().setAddress(name) ? QStringLiteral("IP:") : QStringLiteral("DNS:"))
                + name;
    QFile extensions(folder.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)) {
        lastError = extensions.errorString();
        return false;
    }
    extensions.write(
        "basicConstraints = CA:FALSE\nkeyUsage = digitalSignature\nextendedKeyUsage = serverAuth\n"
        "subjectAltName = "
        + alternativeNames.join(QLatin1Char(',')).toLatin1() + '\n');
    extensions.close();

    const QStringList ecKey { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes") };
    const bool made
        = openssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + ecKey
              + QStringList { QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                  QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-subj"), QStringLiteral("/CN=Test Authority"), QStringLiteral("-addext"),
                  QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                  QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") })
        && openssl(QStringList { QStringLiteral("req") } + ecKey
            + QStringList { QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                QStringLiteral("server.csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + names.value(0) })
        && openssl({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
            QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
            QStringLiteral("server.ext"), QStringLiteral("-out"), QStringLiteral("server.crt") });
    if (!made)
        return false;
    authorityCertificate = QSslCertificate(readFile(folder.filePath(QStringLiteral("ca.crt"))));
    serverCertificate = QSslCertificate(readFile(serverCertificatePath()));
    key = QSslKey(readFile(serverKeyPath()), QSsl::Ec);
    if (authorityCertificate.isNull() || serverCertificate.isNull() || key.isNull()) {
        lastError = QStringLiteral("openssl wrote nothing readable");
        return false;
    }
    return true;
}

bool TestCertificates::openssl(const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(opensslTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        lastError = QStringLiteral("openssl ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
            + process.errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(process.readAll());
        process.kill();
        process.waitForFinished(opensslTimeoutMs);
        return false;
    }
    return true;
}
