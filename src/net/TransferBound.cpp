#include "TransferBound.h"

#include <QNetworkReply>

TransferBound::TransferBound(QNetworkReply* reply, int windowMs, qint64 maxBytes)
    : QObject(reply)
    , reply(reply)
    , maxBytes(maxBytes)
{
    window.setSingleShot(true);
    window.setInterval(windowMs);
    connect(&window, &QTimer::timeout, this, &TransferBound::endWindow);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 bytesReceived, qint64 bytesTotal) {
        checkAnnounced(bytesTotal);
        countReceived(bytesReceived);
    });
    connect(reply, &QNetworkReply::finished, &window, &QTimer::stop);
    window.start();
}

const TransferBound* TransferBound::of(const QNetworkReply* reply)
{
    return reply->findChild<TransferBound*>(QString(), Qt::FindDirectChildrenOnly);
}

TransferBound::Breach TransferBound::breachOf(const QNetworkReply* reply)
{
    const TransferBound* bound = of(reply);
    return bound ? bound->cause : NoBreach;
}

void TransferBound::countReceived(qint64 bytesReceived)
{
    if (cause != NoBreach || bytesReceived <= received)
        return;
    received = bytesReceived;
    if (maxBytes >= 0 && received > maxBytes)
        breach(TooLarge);
}

int TransferBound::windowMs() const
{
    return window.interval();
}

qint64 TransferBound::requiredBytes() const
{
    return qMax<qint64>(MinimumBytesPerSecond, MinimumBytesPerSecond * window.interval() / 1000);
}

void TransferBound::checkAnnounced(qint64 bytesTotal)
{
    if (cause == NoBreach && maxBytes >= 0 && bytesTotal > maxBytes)
        breach(TooLarge);
}

void TransferBound::endWindow()
{
    if (cause != NoBreach || !reply->isRunning())
        return;
    if (received - receivedAtWindowStart < requiredBytes()) {
        breach(Stalled);
        return;
    }
    receivedAtWindowStart = received;
    window.start();
}

void TransferBound::breach(Breach what)
{
    cause = what;
    window.stop();
    reply->abort();
}
