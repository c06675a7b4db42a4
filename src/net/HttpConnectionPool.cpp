#include "HttpConnectionPool.h"

#include <QAbstractSocket>

QAbstractSocket* HttpConnectionPool::take(const QString& key)
{
    for (int i = kept.size() - 1; i >= 0; --i) {
        if (kept.at(i).key != key)
            continue;
        QAbstractSocket* socket = kept.takeAt(i).socket;
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void HttpConnectionPool::give(const QString& key, QAbstractSocket* socket)
{
    socket->setParent(this);
    const auto dropThis = [this, socket] { drop(socket); };
    connect(socket, &QIODevice::readyRead, this, dropThis);
    connect(socket, &QAbstractSocket::disconnected, this, dropThis);
    connect(socket, &QAbstractSocket::errorOccurred, this, dropThis);
    kept.append({ key, socket });
    if (kept.size() > MaxKept)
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
