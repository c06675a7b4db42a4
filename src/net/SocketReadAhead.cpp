#include "SocketReadAhead.h"

#include <QAbstractSocket>
#include <QThread>

namespace {

/// The most that one read takes from the socket.
constexpr qint64 PieceBytes = 256 * 1024;

} // namespace

SocketReadAhead::SocketReadAhead(
    QAbstractSocket* socket, qint64 bodyBytes, qint64 bound, std::function<void()> wake)
    : socket(socket)
    , bound(bound)
    , wake(std::move(wake))
    , home(QThread::currentThread())
    , thread(new QThread)
    , inThread(new QObject)
    , toRead(bodyBytes)
{
    inThread->moveToThread(thread);
    socket->moveToThread(thread);
    const auto read = [this] { readAvailable(); };
    connections << QObject::connect(socket, &QIODevice::readyRead, inThread, read)
                << QObject::connect(socket, &QAbstractSocket::disconnected, inThread, read)
                << QObject::connect(socket, &QAbstractSocket::errorOccurred, inThread, read);
    thread->start();
    // What the socket already holds.
    QMetaObject::invokeMethod(inThread, read, Qt::QueuedConnection);
}

SocketReadAhead::~SocketReadAhead()
{
    recall();
}

QByteArray SocketReadAhead::take()
{
    QMutexLocker lock(&mutex);
    if (pieces.isEmpty())
        return {};
    const QByteArray piece = pieces.takeFirst();
    held -= piece.size();
    if (waitsForRoom && held < bound) {
        waitsForRoom = false;
        QMetaObject::invokeMethod(
            inThread, [this] { readAvailable(); }, Qt::QueuedConnection);
    }
    return piece;
}

bool SocketReadAhead::drained()
{
    QMutexLocker lock(&mutex);
    return ended && pieces.isEmpty();
}

void SocketReadAhead::readAvailable()
{
    bool woke = false;
    for (;;) {
        qint64 room;
        {
            QMutexLocker lock(&mutex);
            if (recalled || ended)
                break;
            room = bound - held;
            if (room <= 0) {
                waitsForRoom = true;
                break;
            }
        }
        const qint64 wanted = toRead < 0 ? qMin(room, PieceBytes) : qMin(qMin(room, PieceBytes), toRead);
        const qint64 available = socket->bytesAvailable();
        const QByteArray piece = available > 0 ? socket->read(qMin(available, wanted)) : QByteArray();
        QMutexLocker lock(&mutex);
        if (!piece.isEmpty()) {
            woke = woke || pieces.isEmpty();
            pieces.append(piece);
            held += piece.size();
            if (toRead > 0)
                toRead -= piece.size();
        }
        // Nothing more will come: the body's end, or a socket that closed or failed and was
        // read to its end.
        if (toRead == 0
            || (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)) {
            ended = true;
            woke = true;
            break;
        }
        if (piece.isEmpty())
            break;
    }
    if (woke)
        wake();
}

void SocketReadAhead::recall()
{
    if (!thread)
        return;
    {
        QMutexLocker lock(&mutex);
        recalled = true;
    }
    // The reading thread never waits for this one, so this cannot deadlock.
    QMetaObject::invokeMethod(
        inThread,
        [this] {
            for (const QMetaObject::Connection& connection : qAsConst(connections))
                QObject::disconnect(connection);
            socket->moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete inThread;
    delete thread;
    inThread = nullptr;
    thread = nullptr;
}
