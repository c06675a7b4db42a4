#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/// A certificate authority of a test's own and a server certificate that it signed, made with
/// the openssl program in a temporary folder, so that a TLS server on loopback can be trusted
/// (or not) exactly as a test says.
class TestCertificates
{
public:
    /// Makes the authority and a server certificate for `names` (host names and IP addresses);
    /// false, with `errorString()`, when openssl failed.
    bool make(const QStringList& names);

    QSslCertificate authority() const { return authorityCertificate; }
    QSslCertificate server() const { return serverCertificate; }
    QSslKey serverKey() const { return key; }
    /// The PEM files, for servers that read their own (the key unencrypted).
    QString serverCertificatePath() const { return folder.filePath(QStringLiteral("server.crt")); }
    QString serverKeyPath() const { return folder.filePath(QStringLiteral("server.key")); }
    QString errorString() const { return lastError; }

private:
    bool openssl(const QStringList& arguments);

    QTemporaryDir folder;
    QSslCertificate authorityCertificate;
    QSslCertificate serverCertificate;
    QSslKey key;
    QString lastError;
};
