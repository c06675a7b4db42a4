#pragma once

#include "ProxyRunner.h"

/// squid as an HTTP proxy on loopback that demands authentication by `scheme`: Digest against
/// the given user and password, or NTLM (squid's testing helper, which takes any user). No
/// cache. Its log records every request with the user it authenticated
/// ("TCP_MISS/200 ... GET http://... player ...").
class SquidRunner : public ProxyRunner
{
public:
    enum Scheme { Digest, Ntlm };

    SquidRunner(Scheme scheme, const QString& user, const QString& password);

protected:
    QStringList prepare(const QString& folder, quint16 port) override;
    QString logFilePath() const override;
    bool logsToStandardError() const override { return false; }

private:
    const Scheme scheme;
};
