#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QNetworkReply;

/// The state of one pack GET, kept beside its reply (as its child) for the slot that the
/// reply's bytes reach and for the judgement when it has finished.
class PackTransfer : public QObject
{
    Q_OBJECT

public:
    /// What the status line of a pack answer allows.
    enum StatusVerdict {
        NoStatus,     ///< no answer at all: the reply's own error tells why
        WholePack,    ///< 200: the whole pack, whether or not a range was asked for
        RangeAsAsked, ///< 206 from the requested offset
        RangeRefused, ///< 416 to a range request: the pack is fetched whole instead
        Rejected,     ///< anything else; `rejection` says why
    };

    /// Attaches to `reply`, the GET of the pack at `packPath` (the launcher's form; `packFile`
    /// on this file system) from `rangeStart` on, 0 for the whole pack.
    PackTransfer(QNetworkReply* reply, const QString& packPath, const QString& packFile, qint64 rangeStart);

    /// The transfer of `reply`, or null.
    static PackTransfer* of(const QNetworkReply* reply);

    /// Judges the answer's status line (and, for a range, its "Content-Range"); a `Rejected`
    /// answer leaves its cause in `rejection`.
    StatusVerdict judgeStatusLine();
    /// True when the partial pack of `packSize` bytes that this range request has left can
    /// never be completed by another range request: the server has no such pack (404) or
    /// answered for another offset; or it sent the whole pack instead (200) and none of it
    /// reached the emptied file. Any other failure (a 5xx answer, a broken connection, a
    /// stall) passes, and the pack waits for the next run. A range that the server cannot
    /// serve (416) never gets here: the pack is fetched whole at once.
    bool rangeIsLost(qint64 packSize) const;

    const QString packPath;
    const QString packFile;
    const QString packFolder; ///< on this file system
    const qint64 rangeStart;
    /// Whether the answer let its bytes into the pack; none until it is judged.
    std::optional<bool> answerAccepted;
    /// Why the answer was refused, reported when the transfer ends; empty when it was not.
    QString rejection;
    /// Set when the pack would have taken the disk's reserve (reported already).
    bool tookDiskReserve = false;

private:
    QNetworkReply* reply;
};
