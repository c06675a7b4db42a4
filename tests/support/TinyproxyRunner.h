#pragma once

#include "ProxyRunner.h"

/// tinyproxy as an HTTP proxy on loopback; with a user it demands basic authentication.
/// Its log records every client request line ("Request (file descriptor N): GET http://...").
class TinyproxyRunner : public ProxyRunner
{
public:
    explicit TinyproxyRunner(const QString& user = QString(), const QString& password = QString());

protected:
    QStringList prepare(const QString& folder, quint16 port) override;
    QString logFilePath() const override;
    bool logsToStandardError() const override { return false; }
};
