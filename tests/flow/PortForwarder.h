#pragma once

#include <QHostAddress>
#include <QThread>

class ForwarderEngine;

/// Accepts TCP connections on `listenAddress` (a free port) and relays each one to a port of
/// 127.0.0.1, in a thread of its own. It puts a loopback server behind an address that the
/// network layer does not treat as loopback, so that requests to it use the application proxy.
class PortForwarder
{
public:
    PortForwarder();
    ~PortForwarder();
    PortForwarder(const PortForwarder&) = delete;
    PortForwarder& operator=(const PortForwarder&) = delete;

    bool start(const QHostAddress& listenAddress, quint16 targetPort);
    quint16 port() const { return listenPort; }

private:
    QThread thread;
    ForwarderEngine* engine = nullptr;
    quint16 listenPort = 0;
};
