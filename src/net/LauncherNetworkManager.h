#pragma once

#include <QNetworkAccessManager>
#include <QNetworkProxy>

class HttpConnectionPool;

/// The network access manager of the launcher's own requests. Its GET and HEAD requests over
/// HTTP and HTTPS are answered by `HttpReply`, in this manager's thread, over connections that
/// it keeps between requests; any other request goes to the network layer as usual. The proxy
/// of each request is the one that the manager names: its proxy factory's, else its proxy,
/// else the application's.
class LauncherNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit LauncherNetworkManager(QObject* parent = nullptr);

    /// The proxy that a request for `url` goes through (`NoProxy` for none).
    QNetworkProxy proxyFor(const QUrl& url) const;
    HttpConnectionPool* connectionPool() const;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    HttpConnectionPool* pool;
};
