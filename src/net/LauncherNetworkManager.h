#pragma once

#include <QNetworkAccessManager>
#include <QNetworkProxy>

class HttpConnectionPool;

/// The network access manager of the launcher's own requests. Its GET and HEAD requests over
/// HTTP and HTTPS are answered by `HttpReply`, in this manager's thread, over connections that
/// it keeps between requests; any other request goes to the network layer as usual. The proxy
/// of each request is the one that the manager names: its proxy factory's, else its proxy,
/// else the application's.
///
/// A plain-HTTP request through an HTTP proxy is the one GET or HEAD left to the network
/// layer's own reply: only there does the proxy answer in the server's place, with a challenge
/// for its credentials (Basic, Digest or NTLM), which that reply answers as the proxy asks,
/// from the proxy's user and password or else from this manager's
/// `proxyAuthenticationRequired`, and sends nothing before it is asked. Its weakness, a head
/// read without bound, is the proxy's to meet there: the launcher's peer is the proxy, not the
/// mirror, and the launcher's `TransferBound` still bounds size and time. Answering those
/// challenges here would mean writing Digest and NTLM anew. HTTPS through an HTTP proxy goes
/// through a tunnel that the network layer's socket opens, which answers the same challenges
/// itself.
class LauncherNetworkManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit LauncherNetworkManager(QObject* parent = nullptr);

    /// The proxy that a request for `url` goes through (`NoProxy` for none).
    QNetworkProxy proxyFor(const QUrl& url) const;
    HttpConnectionPool* connectionPool() const;
    /// `clearAccessCache()`, and the kept connections and tunnels closed as well, so that the
    /// next request goes the way that the proxy now says (that function is not virtual).
    void clearConnections();

protected:
    QNetworkReply* createRequest(
        Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    /// Whether a request for `url` goes to an HTTP proxy in the server's place (no tunnel).
    bool answeredByProxy(const QUrl& url) const;

    HttpConnectionPool* pool;
};
