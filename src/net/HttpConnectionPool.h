#pragma once

#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QAbstractSocket;

/// The open connections that a network manager keeps between requests, so that a run of
/// packs from one mirror costs one connection rather than one each. A kept connection that
/// the server closes, or on which it sends anything unasked, is dropped; one on which anything
/// waits unread when it is taken is not handed out.
class HttpConnectionPool : public QObject
{
    Q_OBJECT

public:
    /// The most connections kept at once; the oldest goes first.
    static constexpr int MaxKept = 6;

    using QObject::QObject;

    /// A kept connection for `key` (its address and proxy) opened with the TLS settings `tls`,
    /// taken out of the pool; or null.
    QAbstractSocket* take(const QString& key, const QSslConfiguration& tls);
    /// Keeps `socket`, connected and read to its end, for the next request with `key` and `tls`.
    void give(const QString& key, const QSslConfiguration& tls, QAbstractSocket* socket);
    /// Closes every kept connection (and with it every tunnel through a proxy).
    void clear();

private:
    struct Kept
    {
        QString key;
        /// A connection is lent only to a request that trusts as the one that opened it.
        QSslConfiguration tls;
        QAbstractSocket* socket;
    };

    void drop(QAbstractSocket* socket);

    QList<Kept> kept; ///< oldest first
};
