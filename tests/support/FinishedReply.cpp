#include "FinishedReply.h"

#include <QNetworkReply>
#include <QSignalSpy>

bool waitForFinished(QNetworkReply* reply, int waitMs)
{
    QSignalSpy done(reply, &QNetworkReply::finished);
    return reply->isFinished() || done.wait(waitMs);
}

std::unique_ptr<QNetworkReply> finished(QNetworkReply* started, int waitMs)
{
    std::unique_ptr<QNetworkReply> reply(started);
    if (!waitForFinished(reply.get(), waitMs))
        return nullptr;
    return reply;
}
