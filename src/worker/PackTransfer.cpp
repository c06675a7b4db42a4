#include "PackTransfer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkReply>

namespace {

/// First byte offset of a "Content-Range: bytes FIRST-LAST/TOTAL" header; -1 when absent or
/// not of that form.
qint64 contentRangeStart(const QByteArray& header)
{
    const QByteArray unit = QByteArrayLiteral("bytes ");
    if (!header.startsWith(unit))
        return -1;
    const int dash = header.indexOf('-', unit.size());
    if (dash < 0)
        return -1;
    bool ok = false;
    const qint64 start = header.mid(unit.size(), dash - unit.size()).trimmed().toLongLong(&ok);
    return ok ? start : -1;
}

} // namespace

PackTransfer::PackTransfer(
    QNetworkReply* reply, const QString& packPath, const QString& packFile, qint64 rangeStart)
    : QObject(reply)
    , packPath(packPath)
    , packFile(packFile)
    , packFolder(QFileInfo(packFile).path())
    , rangeStart(rangeStart)
    , reply(reply)
{
}

PackTransfer* PackTransfer::of(const QNetworkReply* reply)
{
    return reply->findChild<PackTransfer*>(QString(), Qt::FindDirectChildrenOnly);
}

PackTransfer::StatusVerdict PackTransfer::judgeStatusLine()
{
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return NoStatus;
    const int status = statusAttribute.toInt();
    if (status == 200)
        return WholePack;
    if (status == 206) {
        const QByteArray contentRange = reply->rawHeader(QByteArrayLiteral("Content-Range"));
        if (contentRangeStart(contentRange) == rangeStart)
            return RangeAsAsked;
        rejection = QCoreApplication::translate(
            "Worker", "Error transferring %1 - the server sent the range \"%2\" for bytes=%3-")
                        .arg(reply->url().toString(), QString::fromLatin1(contentRange))
                        .arg(rangeStart);
        return Rejected;
    }
    if (status == 416 && rangeStart > 0)
        return RangeRefused;
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    rejection = QCoreApplication::translate("Worker", "Error transferring %1 - server replied: %2 %3")
                    .arg(reply->url().toString())
                    .arg(status)
                    .arg(reason);
    return Rejected;
}

bool PackTransfer::rangeIsLost(qint64 packSize) const
{
    switch (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) {
    case 404:
        return true;
    case 206:
        return contentRangeStart(reply->rawHeader(QByteArrayLiteral("Content-Range"))) != rangeStart;
    case 200:
        return reply->error() != QNetworkReply::NoError && packSize == 0;
    default:
        return false;
    }
}
