#include "PortForwarder.h"

#include <QTcpServer>
#include <QTcpSocket>

class ForwarderEngine : public QObject
{
public:
    quint16 listen(const QHostAddress& address, quint16 target)
    {
        targetPort = target;
        connect(&server, &QTcpServer::newConnection, this, &ForwarderEngine::relayPending);
        return server.listen(address, 0) ? server.serverPort() : 0;
    }

private:
    void relayPending()
    {
        while (QTcpSocket* client = server.nextPendingConnection()) {
            auto* upstream = new QTcpSocket(client);
            connect(client, &QTcpSocket::readyRead, upstream,
                [client, upstream] { upstream->write(client->readAll()); });
            connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(upstream, &QTcpSocket::errorOccurred, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            upstream->connectToHost(QHostAddress::LocalHost, targetPort);
        }
    }

    QTcpServer server;
    quint16 targetPort = 0;
};

PortForwarder::PortForwarder()
{
    thread.start();
}

PortForwarder::~PortForwarder()
{
    if (engine)
        engine->deleteLater();
    thread.quit();
    thread.wait();
}

bool PortForwarder::start(const QHostAddress& listenAddress, quint16 targetPort)
{
    engine = new ForwarderEngine;
    engine->moveToThread(&thread);
    QMetaObject::invokeMethod(
        engine, [&] { listenPort = engine->listen(listenAddress, targetPort); },
        Qt::BlockingQueuedConnection);
    return listenPort != 0;
}
