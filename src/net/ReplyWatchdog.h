#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkReply;
class TransferBound;

/// Takes the body of one list request as it arrives, under the transfer bound that every
/// request of the launcher keeps (`TransferBound`), so that neither it nor the network layer
/// holds much more than the list's size bound; keeps the list's own texts for a bound that
/// ended the request.
class ReplyWatchdog : public QObject
{
    Q_OBJECT

public:
    /// Watches `reply` and becomes its child: a body (or an announced length) above
    /// `maxBytes` fails it with `tooLargeText`; a window of `windowMs` without the progress
    /// that `TransferBound` asks fails it with `stalledText`. Create it before connecting the
    /// reply's `finished`, so that it has taken the whole body when the other receivers run.
    ReplyWatchdog(QNetworkReply* reply, qint64 maxBytes, int windowMs, const QString& tooLargeText,
        const QString& stalledText);

    /// Whether the finished `reply` failed: a network error, or a bound its watchdog held.
    static bool hasFailed(const QNetworkReply* reply);
    /// The text that reports the failed `reply`: the bound's own when a watchdog ended it,
    /// else the reply's errorString().
    static QString failureText(const QNetworkReply* reply);
    /// The body of the finished `reply`, as its watchdog took it.
    static QByteArray body(const QNetworkReply* reply);

private:
    static const ReplyWatchdog* of(const QNetworkReply* reply);
    void takeBody();
    QString boundText() const;

    QNetworkReply* reply;
    TransferBound* bound;
    QString tooLargeText;
    QString stalledText;
    QByteArray received;
};
