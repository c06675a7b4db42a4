#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkReply;

/// Holds one list request to a size bound and an inactivity bound. It takes the body from
/// the reply as it arrives, so neither it nor the network layer holds much more than the
/// bound; past either bound it aborts the reply and keeps its own text for the failure, which
/// the network layer would only report as a cancelled operation.
class ReplyWatchdog : public QObject
{
    Q_OBJECT

public:
    /// Watches `reply` and becomes its child: a body (or an announced length) above
    /// `maxBytes` aborts it with `tooLargeText`; `inactivityMs` without a byte or a header
    /// aborts it with `stalledText`. Create it before connecting the reply's `finished`, so
    /// that it has taken the whole body when the other receivers run.
    ReplyWatchdog(QNetworkReply* reply, qint64 maxBytes, int inactivityMs, const QString& tooLargeText,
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
    void checkLength(qint64 bytesTotal);
    void abortWith(const QString& text);

    QNetworkReply* reply;
    QTimer inactivity;
    qint64 maxBytes;
    QString tooLargeText;
    QString stalledText;
    QString failure;
    QByteArray received;
};
