#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QThread>

class HttpConnection;
class HttpServerEngine;

/// How the server answers one path. The defaults give a plain "200 OK" with the body, its
/// length, "Accept-Ranges: bytes" and honoured single ranges.
struct TestHttpResponse
{
    /// What a request with a "Range: bytes=N-" or "bytes=N-M" header gets (only for status 200).
    enum RangeMode {
        HonourRanges,    ///< 206 with the asked part and "Content-Range"; 416 when N is past the end
        IgnoreRanges,    ///< 200 with the whole body, as if no range had been asked
        WrongRangeStart, ///< 206 whose "Content-Range" and body start at byte 0, not at N
        RejectRanges,    ///< 416 "Range Not Satisfiable" for every range request
    };
    /// What a HEAD request gets as "Content-Length".
    enum HeadLength {
        TrueLength,   ///< the length that a GET would send
        NoLength,     ///< no "Content-Length" header at all
        ForgedLength, ///< `forgedLength`, whatever the body's size
    };

    int status = 200;
    /// The body; ignored when `filePath` is set.
    QByteArray body;
    /// A file whose content is the body, read when the request comes (streamed, so big files
    /// do not have to fit in memory).
    QString filePath;
    QByteArray contentType = "application/octet-stream";
    /// Sent as "Location" (give a redirect status such as 301, 302 or 307 too).
    QByteArray location;
    /// Further response headers, sent as given.
    QList<QPair<QByteArray, QByteArray>> headers;
    bool acceptRanges = true;
    RangeMode rangeMode = HonourRanges;
    HeadLength headLength = TrueLength;
    qint64 forgedLength = 0;

    /// Slow body: the body goes out in pieces of `chunkSize` bytes, `chunkDelayMs` apart.
    int chunkSize = 64 * 1024;
    int chunkDelayMs = 0;
    /// Stalled body: after this many body bytes nothing more is sent, and the connection stays
    /// open (until the client gives up or the server ends). -1: no stall.
    qint64 stallAfter = -1;
    /// Dropped connection: after this many body bytes the server closes the connection, short
    /// of the announced length. -1: no drop.
    qint64 dropAfter = -1;
    /// Endless body: `body` (not empty) is sent again and again, without "Content-Length",
    /// until the client closes the connection.
    bool endless = false;
    /// Endless header: the status line, then one header line that never ends ("X-Filler: "
    /// and letters, sent in pieces of `chunkSize`, `chunkDelayMs` apart) until the client
    /// closes the connection. Everything else of the response is ignored.
    bool endlessHeader = false;
    /// The server closes the connection this many ms after the response began, however far
    /// it got; 0: never. Bounds an endless answer sent at full speed to a client that may
    /// never close the connection itself.
    int closeAfterMs = 0;
    /// Bytes the server writes once the response is complete (after a HEAD answer too, as if
    /// it were the body), `surplusDelayMs` later in a segment of their own, keeping the
    /// connection open: a forged second answer that nobody asked for.
    QByteArray surplus;
    int surplusDelayMs = 50;

    /// A response with `status` and a small HTML page as its body ("text/html").
    static TestHttpResponse htmlError(int status);
    /// A redirect to `location` (absolute URL or absolute path).
    static TestHttpResponse redirect(const QByteArray& location, int status = 302);
    /// A "200 OK" with `body` of `contentType`.
    static TestHttpResponse ok(
        const QByteArray& body, const QByteArray& contentType = "application/octet-stream");
    /// A "200 OK" whose body is `content` compressed with gzip, sent with "Content-Encoding:
    /// gzip" whatever the request accepts, as a misconfigured mirror would.
    static TestHttpResponse gzipEncoded(
        const QByteArray& content, const QByteArray& contentType = "application/octet-stream");
};

/// One request as the server received it.
struct TestHttpRequest
{
    QByteArray method;
    /// The request target exactly as sent, query included ("/a//option.xml?x=1").
    QByteArray path;
    /// The "Range" header's value; empty without one.
    QByteArray range;
    /// Every header in the order sent, names as sent.
    QList<QPair<QByteArray, QByteArray>> headers;
    /// Numbers the connection the request came on (1 for the first accepted connection), so
    /// a test can tell whether requests shared a kept-alive connection.
    int connection = 0;

    /// The value of header `name` (compared without letter case); empty when absent.
    QByteArray header(const QByteArray& name) const;
};

/// An HTTP/1.1 server on a free port of 127.0.0.1, running in a thread of its own, so it
/// answers while the test's thread spins local event loops and while a worker thread waits.
///
/// A request path is answered by, in this order: the route set for the exact request target
/// (query included), the route set for the target without its query, a file under the
/// document root (the request's path without query, percent-decoded; never outside the
/// root), else "404 Not Found" with an HTML body. GET and HEAD are served; any other method
/// is answered like GET. Connections are kept alive unless `setKeepAlive(false)` or the
/// client asks "Connection: close".
///
/// Every method is thread-safe and may be called while the server runs; a change applies to
/// the requests that arrive after it.
///
/// Example:
///     TestHttpServer server;
///     QVERIFY(server.start());
///     server.setRoute("/option.xml", TestHttpResponse::ok(xml, "text/xml"));
///     server.setRoute("/gone", TestHttpResponse::htmlError(404));
///     TestHttpResponse slow = TestHttpResponse::ok(bytes);
///     slow.chunkSize = 1024; slow.chunkDelayMs = 50;
///     server.setRoute("/slow.pack", slow);
///     server.setDocumentRoot(folder.path());   // everything else from a folder
///     ... QCOMPARE(server.requests().last().range, QByteArray("bytes=100-"));
class TestHttpServer
{
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    /// Starts listening on 127.0.0.1, port 0 (a free one). False when that fails.
    bool start();
    /// Serves HTTPS instead, with `certificate` and `key`; call before `start`.
    void setTls(const QSslCertificate& certificate, const QSslKey& key);
    quint16 port() const;
    /// "http://127.0.0.1:PORT" ("https://" with TLS), no final '/'.
    QString baseUrl() const;
    /// `baseUrl()` followed by `path` (which should start with '/').
    QString url(const QString& path) const;

    /// Answers requests for `path` (the request target, e.g. "/v1/patch.dat") with `response`.
    void setRoute(const QByteArray& path, const TestHttpResponse& response);
    void removeRoute(const QByteArray& path);
    /// Serves the files under `folder` for paths without a route; each file is answered as
    /// `behaviour` says, with the file as body (its `body` and `filePath` are ignored).
    void setDocumentRoot(const QString& folder, const TestHttpResponse& behaviour = TestHttpResponse());
    /// With false every response carries "Connection: close" and the connection is closed
    /// after it. Default true.
    void setKeepAlive(bool keepAlive);

    /// Every request received so far, in order of arrival.
    QList<TestHttpRequest> requests() const;
    /// The request targets received so far, in order.
    QList<QByteArray> requestedPaths() const;
    void clearRequests();
    /// How many connections were accepted so far.
    int connectionCount() const;

private:
    friend class HttpConnection;
    friend class HttpServerEngine;

    bool keepAliveEnabled() const;

    /// The response for `path`, with the body read from a file where the answer is a file.
    bool findResponse(const QByteArray& path, TestHttpResponse* response) const;
    void record(const TestHttpRequest& request);

    mutable QMutex mutex;
    QMap<QByteArray, TestHttpResponse> routes;
    QString documentRoot;
    TestHttpResponse fileBehaviour;
    bool keepAlive = true;
    QList<TestHttpRequest> log;
    int connections = 0;
    quint16 listenPort = 0;
    QSslCertificate tlsCertificate;
    QSslKey tlsKey;
    QThread thread;
    HttpServerEngine* engine = nullptr;
};
