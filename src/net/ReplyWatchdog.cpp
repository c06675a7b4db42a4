#include "ReplyWatchdog.h"

#include "TransferBound.h"

#include <QNetworkReply>

namespace {

/// What the network layer buffers ahead of the watchdog.
constexpr qint64 readBufferBytes = 1024 * 1024;

} // namespace

ReplyWatchdog::ReplyWatchdog(QNetworkReply* reply, qint64 maxBytes, int windowMs, const QString& tooLargeText,
    const QString& stalledText)
    : QObject(reply)
    , reply(reply)
    , bound(new TransferBound(reply, windowMs, maxBytes))
    , tooLargeText(tooLargeText)
    , stalledText(stalledText)
{
    reply->setReadBufferSize(readBufferBytes);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWatchdog::takeBody);
    connect(reply, &QNetworkReply::finished, this, &ReplyWatchdog::takeBody);
}

const ReplyWatchdog* ReplyWatchdog::of(const QNetworkReply* reply)
{
    return reply->findChild<ReplyWatchdog*>(QString(), Qt::FindDirectChildrenOnly);
}

bool ReplyWatchdog::hasFailed(const QNetworkReply* reply)
{
    return reply->error() != QNetworkReply::NoError
        || TransferBound::breachOf(reply) != TransferBound::NoBreach;
}

QString ReplyWatchdog::failureText(const QNetworkReply* reply)
{
    const ReplyWatchdog* watchdog = of(reply);
    if (watchdog && TransferBound::breachOf(reply) != TransferBound::NoBreach)
        return watchdog->boundText();
    return reply->errorString();
}

QByteArray ReplyWatchdog::body(const QNetworkReply* reply)
{
    const ReplyWatchdog* watchdog = of(reply);
    return watchdog ? watchdog->received : QByteArray();
}

void ReplyWatchdog::takeBody()
{
    if (TransferBound::breachOf(reply) != TransferBound::NoBreach || !reply->isOpen())
        return;
    received += reply->readAll();
    bound->countReceived(received.size());
    if (TransferBound::breachOf(reply) != TransferBound::NoBreach)
        received.clear();
}

QString ReplyWatchdog::boundText() const
{
    return TransferBound::breachOf(reply) == TransferBound::TooLarge ? tooLargeText : stalledText;
}
