#pragma once

#include "ProxyRunner.h"

/// squid as an HTTP proxy on loopback that demands Digest authentication with the given user
/// and password. No cache. Its log records every request with the user it authenticated
/// ("TCP_MISS/200 ... GET http://... player ...", "TCP_TUNNEL/200 ... CONNECT ... player ...").
class SquidRunner : public ProxyRunner
{
public:
    SquidRunner(const QString& user, const QString& password);

protected:
    QStringList prepare(const QString& folder, quint16 port) override;
    QString logFilePath() const override;
    bool logsToStandardError() const override { return false; }
};
