#include "SocketReadAhead.h"

#include <QAbstractSocket>
#include <QThread>
#include <QTimer>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#endif

namespace {

/// The most that one read takes from the socket.
constexpr qint64 PieceBytes = 256 * 1024;
/// A fast socket wakes the reading thread once this much waits in the kernel rather than for
/// every few segments: each wake costs more than reading the segments, and the waking to and
/// fro held the reading thread, the reader and the server to three quarters of their speed.
constexpr int WakeBytes = 256 * 1024;
/// How often a socket that gave nothing is woken for whatever it holds below that mark.
constexpr int TrickleCheckMs = 10;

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
    trickleCheck = new QTimer(inThread);
    trickleCheck->setInterval(TrickleCheckMs);
    QObject::connect(trickleCheck, &QTimer::timeout, inThread, [this] { checkTrickle(); });
    inThread->moveToThread(thread);
    socket->moveToThread(thread);
    const auto read = [this] { readAvailable(); };
    connections << QObject::connect(socket, &QIODevice::readyRead, inThread, read)
                << QObject::connect(socket, &QAbstractSocket::disconnected, inThread, read)
                << QObject::connect(socket, &QAbstractSocket::errorOccurred, inThread, read);
    thread->start();
    // What the socket already holds.
    QMetaObject::invokeMethod(
        inThread,
        [this] {
            trickleCheck->start();
            readAvailable();
        },
        Qt::QueuedConnection);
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
            readSinceCheck = true;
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
    if (!ended) {
        // Never more than the body still has to give, or its last bytes would never wake us.
        const qint64 inKernel = toRead < 0 ? WakeBytes : toRead - socket->bytesAvailable();
        setWakeBytes(int(qBound<qint64>(1, inKernel, WakeBytes)));
    }
    if (woke)
        wake();
}

void SocketReadAhead::checkTrickle()
{
    if (!readSinceCheck)
        setWakeBytes(1);
    readSinceCheck = false;
}

void SocketReadAhead::setWakeBytes(int bytes)
{
#ifndef Q_OS_WIN
    const int descriptor = int(socket->socketDescriptor());
    if (bytes == socketWakeBytes || descriptor == -1)
        return;
    if (setsockopt(descriptor, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0)
        socketWakeBytes = bytes;
#else
    Q_UNUSED(bytes)
#endif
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
            trickleCheck->stop();
            // The next answer on a kept connection may be a few bytes.
            setWakeBytes(1);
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
