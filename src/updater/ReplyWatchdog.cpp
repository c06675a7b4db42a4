#include "ReplyWatchdog.h"

#include <QNetworkReply>

namespace {

/// What the network layer buffers ahead of the watchdog.
constexpr qint64 readBufferBytes = 1024 * 1024;

} // namespace

ReplyWatchdog::ReplyWatchdog(QNetworkReply* reply, qint64 maxBytes, int inactivityMs, const QString& tooLargeText,
                             const QString& stalledText)
    : QObject(reply)
    , reply(reply)
    , maxBytes(maxBytes)
    , tooLargeText(tooLargeText)
    , stalledText(stalledText)
{
    reply->setReadBufferSize(readBufferBytes);
    inactivity.setSingleShot(true);
    inactivity.setInterval(inactivityMs);
    connect(&inactivity, &QTimer::timeout, this, [this] { abortWith(this->stalledText); });
    connect(reply, &QNetworkReply::metaDataChanged, &inactivity, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64, qint64 bytesTotal) { checkLength(bytesTotal); });
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWatchdog::takeBody);
    connect(reply, &QNetworkReply::finished, this, [this] {
        inactivity.stop();
        takeBody();
    });
    inactivity.start();
}

const ReplyWatchdog* ReplyWatchdog::of(const QNetworkReply* reply)
{
    return reply->findChild<ReplyWatchdog*>(QString(), Qt::FindDirectChildrenOnly);
}

bool ReplyWatchdog::hasFailed(const QNetworkReply* reply)
{
    const ReplyWatchdog* watchdog = of(reply);
    return reply->error() != QNetworkReply::NoError || (watchdog && !watchdog->failure.isEmpty());
}

QString ReplyWatchdog::failureText(const QNetworkReply* reply)
{
    const ReplyWatchdog* watchdog = of(reply);
    if (watchdog && !watchdog->failure.isEmpty())
        return watchdog->failure;
    return reply->errorString();
}

QByteArray ReplyWatchdog::body(const QNetworkReply* reply)
{
    const ReplyWatchdog* watchdog = of(reply);
    return watchdog ? watchdog->received : QByteArray();
}

void ReplyWatchdog::takeBody()
{
    if (!failure.isEmpty() || !reply->isOpen())
        return;
    received += reply->readAll();
    if (received.size() > maxBytes) {
        received.clear();
        abortWith(tooLargeText);
        return;
    }
    if (reply->isRunning())
        inactivity.start();
}

void ReplyWatchdog::checkLength(qint64 bytesTotal)
{
    if (bytesTotal > maxBytes)
        abortWith(tooLargeText);
    else if (reply->isRunning())
        inactivity.start();
}

void ReplyWatchdog::abortWith(const QString& text)
{
    inactivity.stop();
    if (!failure.isEmpty())
        return;
    failure = text;
    reply->abort();
}
