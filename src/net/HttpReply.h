#pragma once

#include "BodyBuffer.h"
#include "HttpResponseParser.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>

#include <memory>

class QAbstractSocket;
class QTimer;
class HttpConnectionPool;
class LauncherNetworkManager;
class SocketReadAhead;

/// One GET or HEAD over HTTP/1.1 (or HTTPS), read in the thread that asked for it.
///
/// It stands in for the network layer's own HTTP reply, which reads the status line and the
/// header fields one byte per call in a thread of its own for as long as the server sends
/// them: a header that never ends held that thread, and every later request of its manager,
/// for as long as the server wished, and each request paid two thread hops. This reply reads
/// what the socket holds in blocks into its `HttpResponseParser` (which refuses a head larger
/// than `HttpResponseParser::MaxHeadBytes` at once), keeps at most `readBufferSize()` of body
/// ahead of its reader, and leaves the connection to its manager's pool for the next request
/// when the answer was complete. A long body on a plain connection is read by a
/// `SocketReadAhead`, so that reading the socket and the reader's work go side by side.
///
/// It speaks what the launcher's requests need: GET and HEAD, a body framed by its length, by
/// chunks or by the end of the connection, redirects by the request's or else the manager's
/// policy (the body of a redirect read to its end, so that its connection serves the next
/// request), the request's TLS settings and transfer timeout, and the proxy given (for HTTPS
/// an HTTP proxy's tunnel, SOCKS5; the network layer's socket answers the proxy's challenge).
/// Errors take the network layer's codes and at least its text.
class HttpReply : public QNetworkReply
{
    Q_OBJECT

public:
    /// A reply of `manager` (its child), which names the proxy for each address and keeps the
    /// connections between requests.
    HttpReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
        LauncherNetworkManager* manager);
    ~HttpReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    void setReadBufferSize(qint64 size) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    enum class Stage { Connecting, Head, Body, Redirecting, Done };

    void connectTo(const QUrl& target);
    void attachSocket();
    void sendRequest();
    QByteArray requestBytes() const;
    bool inAbsoluteForm() const;

    /// Takes what the socket holds as far as the stage and the buffer allow; ends the reply
    /// when the answer is complete.
    void pump();
    void schedulePump();
    /// Reads up to `maxBytes` more from the socket into the parser; false when none came.
    bool readMore(qint64 maxBytes);
    qint64 bufferRoom() const;
    /// Hands a long body's reading to a thread of its own when the connection allows that.
    void maybeReadAhead();
    /// Takes the socket back from its reading thread, if it is there.
    void recallSocket();
    /// Takes the socket back once its reading thread has given all that it read, and judges
    /// how its reading ended.
    void endReadAhead();
    /// Takes the parsed head: false when that ended the reply or began a redirect.
    bool applyHead();
    void appendToBuffer(const QByteArray& bytes);
    QNetworkRequest::RedirectPolicy redirectPolicy() const;
    /// Fails the reply when the request may not follow a redirect to `target`.
    bool mayFollowRedirect(const QUrl& target);
    /// Reads the redirect's body to its end (within a bound) for the connection's sake, then
    /// follows it, once allowed where the policy leaves that to the request's owner.
    void drainRedirect();
    void redirectBodyRead(bool connectionReusable);
    void allowRedirect();
    void followRedirect();
    void restartTransferTimer();
    void socketError();
    void endOfStream();
    /// Ends the reply once the server has closed and the parser has taken all it could.
    void settleAfterClose();
    bool mayRetryOnFreshConnection() const;
    void retryOnFreshConnection();
    void fail(NetworkError code, const QString& text);
    void complete();
    void releaseSocket(bool reusable);

    LauncherNetworkManager* manager; ///< the parent
    /// The pool and its sockets go before the replies when the manager is deleted.
    QPointer<HttpConnectionPool> pool;
    QNetworkProxy proxy; ///< the one for the current address
    QPointer<QAbstractSocket> socket;
    /// While set, the socket lives in its reading thread and is not touched here.
    std::unique_ptr<SocketReadAhead> readAhead;
    QString socketKey;
    QSslConfiguration socketTls; ///< the request's TLS settings for HTTPS, none for HTTP
    bool socketReused = false;
    bool retriedFreshConnection = false;
    bool closedByPeer = false;
    bool pumpQueued = false;
    int redirectsFollowed = 0;
    QUrl redirectTarget;
    qint64 redirectBodyBytes = 0;
    bool redirectWaitsForOwner = false; ///< announced, not yet allowed (a user-verified policy)
    bool redirectBodyDone = false;
    bool redirectConnectionReusable = false;
    QTimer* transferTimer = nullptr; ///< with a transfer timeout: no bytes for that long aborts

    Stage stage = Stage::Connecting;
    HttpResponseParser parser; ///< of the answer on the current connection
    qint64 bodyReceived = 0;
    BodyBuffer buffer; ///< body ready for the reader
};
