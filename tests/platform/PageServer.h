#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A small HTTP server on a free loopback port that serves fixed pages and records every request.
class PageServer : public QObject
{
    Q_OBJECT

public:
    explicit PageServer(QObject* parent = nullptr);

    bool start();
    QUrl url(const QString& path) const;

    void addPage(const QString& path, const QByteArray& html);
    /// Requests for `path` are read but never answered.
    void addStalledPath(const QString& path);
    /// Every request path so far (with its query), in order of arrival.
    QStringList requests() const { return m_requests; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    QTcpServer m_server;
    QHash<QString, QByteArray> m_pages;
    QSet<QString> m_stalled;
    QStringList m_requests;
};
