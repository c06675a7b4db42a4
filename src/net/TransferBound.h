#pragma once

#include <QObject>
#include <QTimer>

class QNetworkReply;

/// The one rule that holds every transfer of the launcher (lists and packs) to progress and
/// size. From the request on, each window of `windowMs` must bring `requiredBytes()` of body,
/// or the end of the reply: a server that never ends its headers brings no body and fails
/// as surely as one that sends nothing, and one that trickles a byte now and then fails too.
/// A body above `maxBytes`, announced or received, fails at once. A failing reply is aborted
/// and the cause kept, since the network layer would report it as a cancelled operation.
class TransferBound : public QObject
{
    Q_OBJECT

public:
    enum Breach {
        NoBreach,
        Stalled,  ///< a window brought less than `requiredBytes()`
        TooLarge, ///< the body passed `maxBytes`
    };

    /// The slowest transfer that counts as progress.
    static constexpr qint64 MinimumBytesPerSecond = 1024;

    /// Holds `reply` from now on and becomes its child. `maxBytes` below 0: no size bound.
    TransferBound(QNetworkReply* reply, int windowMs, qint64 maxBytes = -1);

    /// The bound that holds `reply`, or null.
    static const TransferBound* of(const QNetworkReply* reply);
    /// What ended the reply, when its bound did.
    static Breach breachOf(const QNetworkReply* reply);

    /// Counts the body that a reader has taken so far; a reader that keeps the body in memory
    /// calls it, since the reply reports its progress only every so often.
    void countReceived(qint64 bytesReceived);

    int windowMs() const;
    /// The body that each window must bring: `MinimumBytesPerSecond` for every second of it,
    /// at least `MinimumBytesPerSecond`.
    qint64 requiredBytes() const;

private:
    void checkAnnounced(qint64 bytesTotal);
    void endWindow();
    void breach(Breach cause);

    QNetworkReply* reply;
    QTimer window;
    qint64 maxBytes;
    qint64 received = 0;
    qint64 receivedAtWindowStart = 0;
    Breach cause = NoBreach;
};
