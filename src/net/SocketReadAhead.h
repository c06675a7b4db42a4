#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QMutex>

#include <functional>

class QAbstractSocket;
class QObject;
class QThread;
class QTimer;

/// Reads a long body from a plain socket in a thread of its own, a bounded amount ahead of the
/// reply that takes it, so that the socket is read while the reply's reader writes what came
/// before. The socket lives in that thread until `recall` brings it back; beyond the bound the
/// socket's own buffer fills and then TCP holds the server back. While it reads, the socket
/// signals new bytes only once a block of them waits (or the body's last ones), and bytes
/// that trickle in below that are read within two checks, 20 ms.
class SocketReadAhead
{
public:
    /// Takes `socket` (no parent, living in the calling thread) into a thread of its own and
    /// reads up to `bodyBytes` from it (-1: until it closes), at most `bound` ahead. `wake`
    /// is called from that thread when pieces wait after none did, and when the reading ends.
    SocketReadAhead(QAbstractSocket* socket, qint64 bodyBytes, qint64 bound, std::function<void()> wake);
    /// Recalls the socket if that was not done.
    ~SocketReadAhead();

    /// The next piece read, or none.
    QByteArray take();
    /// Whether every byte that the socket will give has been taken (the body's end, the
    /// socket's close or error).
    bool drained();
    /// Stops the reading and moves the socket back to the calling thread, which must be the one
    /// that made this; waits for the reading thread to end.
    void recall();

private:
    void readAvailable();
    /// Lowers the socket's wake mark when nothing came since the last check.
    void checkTrickle();
    /// How many bytes must wait in the kernel before the socket signals them.
    void setWakeBytes(int bytes);

    QAbstractSocket* socket;
    const qint64 bound;
    const std::function<void()> wake;
    QThread* home;
    QThread* thread;
    QObject* inThread;    ///< runs the reading in the thread; never moved
    QTimer* trickleCheck; ///< a child of inThread
    QList<QMetaObject::Connection> connections;
    int socketWakeBytes = 1; ///< in the reading thread only, as the one that follows
    bool readSinceCheck = false;

    QMutex mutex; ///< guards what follows
    QList<QByteArray> pieces;
    qint64 held = 0;
    qint64 toRead; ///< -1: until the socket closes
    bool ended = false;
    bool waitsForRoom = false;
    bool recalled = false;
};
