#include "HttpConnectionPool.h"

#include <QAbstractSocket>

#include <poll.h>

namespace {

/// Whether anything waits unread on `socket`, in the network layer's buffers or in the
/// system's: on a connection that is only kept, that is the server closing it or sending what
/// was never asked for. The system's buffer is looked at too, as the network layer reads it
/// only when its event loop comes round, which may be after the next request was sent.
bool hasPendingInput(QAbstractSocket* socket)
{
    // The layers under it (TLS, a proxy's), each a child socket of the one above: the
    // innermost holds the system's socket (a SOCKS5 socket's own descriptor is only a number).
    QList<QAbstractSocket*> layers = socket->findChildren<QAbstractSocket*>();
    layers.prepend(socket);
    for (const QAbstractSocket* layer : qAsConst(layers)) {
        if (layer->state() != QAbstractSocket::ConnectedState || layer->bytesAvailable() > 0)
            return true;
    }
    pollfd system = { int(layers.last()->socketDescriptor()), POLLIN, 0 };
    return system.fd < 0 || poll(&system, 1, 0) != 0;
}

} // namespace

QAbstractSocket* HttpConnectionPool::take(const QString& key, const QSslConfiguration& tls)
{
    for (int i = kept.size() - 1; i >= 0; --i) {
        if (kept.at(i).key != key || kept.at(i).tls != tls)
            continue;
        QAbstractSocket* socket = kept.takeAt(i).socket;
        socket->disconnect(this);
        if (!hasPendingInput(socket))
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void HttpConnectionPool::give(const QString& key, const QSslConfiguration& tls, QAbstractSocket* socket)
{
    socket->setParent(this);
    const auto dropThis = [this, socket] { drop(socket); };
    connect(socket, &QIODevice::readyRead, this, dropThis);
    connect(socket, &QAbstractSocket::disconnected, this, dropThis);
    connect(socket, &QAbstractSocket::errorOccurred, this, dropThis);
    kept.append({ key, tls, socket });
    if (kept.size() > MaxKept)
        drop(kept.first().socket);
}

void HttpConnectionPool::clear()
{
    while (!kept.isEmpty())
        drop(kept.first().socket);
}

void HttpConnectionPool::drop(QAbstractSocket* socket)
{
    for (int i = 0; i < kept.size(); ++i) {
        if (kept.at(i).socket != socket)
            continue;
        kept.removeAt(i);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        return;
    }
}
