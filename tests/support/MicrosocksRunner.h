#pragma once

#include "ProxyRunner.h"

/// microsocks as a SOCKS5 proxy on loopback; with a user it demands user and password.
/// Its log records every connection it makes ("client[N] 127.0.0.1: connected to host:port").
class MicrosocksRunner : public ProxyRunner
{
public:
    explicit MicrosocksRunner(const QString& user = QString(), const QString& password = QString());

protected:
    QStringList prepare(const QString& folder, quint16 port) override;
    QString logFilePath() const override;
    bool logsToStandardError() const override { return true; }
};
