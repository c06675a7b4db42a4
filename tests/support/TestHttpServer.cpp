#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <limits>
#include <memory>

#include <sys/socket.h>
#include <zlib.h>

namespace {

/// `bytes` in the gzip format.
QByteArray gzipped(const QByteArray& bytes)
{
    z_stream stream = {};
    constexpr int GzipWindowBits = 15 + 16;
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, GzipWindowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(
        static_cast<int>(deflateBound(&stream, static_cast<uLong>(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return done ? out : QByteArray();
}

constexpr qint64 writeBufferLimit = 256 * 1024;
constexpr int maxHeaderBytes = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

/// A single byte range asked with "bytes=N-", "bytes=N-M" or "bytes=-N".
struct ByteRange
{
    bool valid = false;
    qint64 first = 0;
    qint64 last = -1; ///< -1: to the end
    qint64 suffix = -1;
};

ByteRange parseRange(const QByteArray& header)
{
    ByteRange range;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(','))
        return range;
    const QByteArray spec = value.mid(6);
    const int dash = spec.indexOf('-');
    if (dash < 0)
        return range;
    bool ok = true;
    if (dash == 0) {
        range.suffix = spec.mid(1).toLongLong(&ok);
        range.valid = ok && range.suffix > 0;
        return range;
    }
    range.first = spec.left(dash).toLongLong(&ok);
    if (!ok || range.first < 0)
        return range;
    if (dash + 1 < spec.size()) {
        range.last = spec.mid(dash + 1).toLongLong(&ok);
        if (!ok || range.last < range.first)
            return range;
    }
    range.valid = true;
    return range;
}

} // namespace

TestHttpResponse TestHttpResponse::htmlError(int status)
{
    TestHttpResponse response;
    response.status = status;
    response.contentType = "text/html";
    const QByteArray title = QByteArray::number(status) + ' ' + reasonPhrase(status);
    response.body = "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title
        + "</h1></center>\r\n<hr><center>test server</center>\r\n</body>\r\n</html>\r\n";
    return response;
}

TestHttpResponse TestHttpResponse::redirect(const QByteArray& location, int status)
{
    TestHttpResponse response = htmlError(status);
    response.location = location;
    return response;
}

TestHttpResponse TestHttpResponse::ok(const QByteArray& body, const QByteArray& contentType)
{
    TestHttpResponse response;
    response.body = body;
    response.contentType = contentType;
    return response;
}

TestHttpResponse TestHttpResponse::gzipEncoded(const QByteArray& content, const QByteArray& contentType)
{
    TestHttpResponse response = ok(gzipped(content), contentType);
    response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    return response;
}

QByteArray TestHttpRequest::header(const QByteArray& name) const
{
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

/// One accepted connection: reads requests one after another and sends their responses,
/// the body piece by piece as the socket drains.
class HttpConnection : public QObject
{
public:
    HttpConnection(TestHttpServer* server, QTcpSocket* socket, int id, QObject* parent)
        : QObject(parent)
        , server(server)
        , socket(socket)
        , id(id)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::serveRequests);
        connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::sendBody);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    struct Transfer
    {
        bool active = false;
        QByteArray data;
        std::unique_ptr<QFile> file;
        qint64 remaining = 0;
        qint64 sent = 0;
        qint64 stallAfter = -1;
        qint64 dropAfter = -1;
        int chunkSize = 64 * 1024;
        int chunkDelayMs = 0;
        bool endless = false;
        bool waiting = false;
        bool closeAfter = false;
        QByteArray surplus;
        int surplusDelayMs = 0;
    };

    void serveRequests()
    {
        buffer.append(socket->readAll());
        while (!transfer.active && !closing) {
            TestHttpRequest request;
            if (!takeRequest(&request))
                return;
            respond(request);
        }
    }

    bool takeRequest(TestHttpRequest* request)
    {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (buffer.size() > maxHeaderBytes)
                socket->abort();
            return false;
        }
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request->method = requestLine.value(0);
        request->path = requestLine.value(1);
        request->connection = id;
        qint64 bodyLength = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request->headers.append({ name, value });
            if (name.compare("Range", Qt::CaseInsensitive) == 0)
                request->range = value;
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                bodyLength = value.toLongLong();
        }
        if (buffer.size() < headerEnd + 4 + bodyLength)
            return false;
        buffer.remove(0, int(headerEnd + 4 + bodyLength));
        return true;
    }

    void respond(const TestHttpRequest& request)
    {
        server->record(request);
        TestHttpResponse response;
        if (!server->findResponse(request.path, &response))
            response = TestHttpResponse::htmlError(404);

        transfer = Transfer();
        qint64 size = response.body.size();
        if (!response.filePath.isEmpty()) {
            transfer.file = std::make_unique<QFile>(response.filePath);
            if (!transfer.file->open(QIODevice::ReadOnly)) {
                transfer.file.reset();
                response = TestHttpResponse::htmlError(404);
                size = response.body.size();
            } else {
                size = transfer.file->size();
            }
        }
        if (!transfer.file)
            transfer.data = response.body;

        int status = response.status;
        qint64 first = 0;
        qint64 length = size;
        QByteArray contentRange;
        const ByteRange range = parseRange(request.range);
        if (status == 200 && range.valid && response.rangeMode != TestHttpResponse::IgnoreRanges) {
            if (range.suffix >= 0) {
                first = qMax<qint64>(0, size - range.suffix);
            } else {
                first = range.first;
            }
            const qint64 last = range.last < 0 ? size - 1 : qMin(range.last, size - 1);
            if (response.rangeMode == TestHttpResponse::RejectRanges || first >= size) {
                status = 416;
                contentRange = "bytes */" + QByteArray::number(size);
                transfer.data.clear();
                transfer.file.reset();
                first = 0;
                length = 0;
            } else {
                if (response.rangeMode == TestHttpResponse::WrongRangeStart)
                    first = 0;
                status = 206;
                length = last - first + 1;
                contentRange = "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                    + QByteArray::number(size);
            }
        }

        if (response.closeAfterMs > 0)
            QTimer::singleShot(response.closeAfterMs, socket, [this] { resetConnection(); });
        if (response.endlessHeader) {
            sendEndlessHeader(response);
            return;
        }
        const bool isHead = request.method == "HEAD";
        const bool endless = response.endless && !isHead && status == 200 && !transfer.data.isEmpty();
        const bool close = endless || closing || !server->keepAliveEnabled()
            || request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;

        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        // An endless body has no length: it runs until the connection closes.
        if (!endless && (!isHead || response.headLength == TestHttpResponse::TrueLength))
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        else if (!endless && response.headLength == TestHttpResponse::ForgedLength)
            head += "Content-Length: " + QByteArray::number(response.forgedLength) + "\r\n";
        head += "Content-Type: " + response.contentType + "\r\n";
        if (response.acceptRanges)
            head += "Accept-Ranges: bytes\r\n";
        if (!contentRange.isEmpty())
            head += "Content-Range: " + contentRange + "\r\n";
        if (!response.location.isEmpty())
            head += "Location: " + response.location + "\r\n";
        for (const auto& [name, value] : qAsConst(response.headers))
            head += name + ": " + value + "\r\n";
        head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        head += "\r\n";
        socket->write(head);

        transfer.active = true;
        transfer.closeAfter = close;
        transfer.remaining = isHead ? 0 : length;
        transfer.stallAfter = response.stallAfter;
        transfer.dropAfter = response.dropAfter;
        transfer.chunkSize = qMax(1, response.chunkSize);
        transfer.chunkDelayMs = response.chunkDelayMs;
        transfer.endless = endless;
        transfer.surplus = response.surplus;
        transfer.surplusDelayMs = response.surplusDelayMs;
        if (endless)
            transfer.remaining = std::numeric_limits<qint64>::max();
        else if (transfer.file)
            transfer.file->seek(first);
        else
            transfer.data = transfer.data.mid(int(first), int(length));
        sendBody();
    }

    void sendEndlessHeader(const TestHttpResponse& response)
    {
        socket->write("HTTP/1.1 200 OK\r\nX-Filler: ");
        transfer.file.reset();
        transfer.active = true;
        transfer.closeAfter = true;
        transfer.endless = true;
        transfer.data = QByteArray(qMax(1, response.chunkSize), 'a');
        transfer.remaining = std::numeric_limits<qint64>::max();
        transfer.chunkSize = qMax(1, response.chunkSize);
        transfer.chunkDelayMs = response.chunkDelayMs;
        sendBody();
    }

    void sendBody()
    {
        if (!transfer.active || transfer.waiting)
            return;
        while (socket->bytesToWrite() < writeBufferLimit) {
            if (transfer.remaining == 0) {
                finishResponse();
                return;
            }
            if (transfer.dropAfter >= 0 && transfer.sent >= transfer.dropAfter) {
                closing = true;
                socket->disconnectFromHost();
                return;
            }
            if (transfer.stallAfter >= 0 && transfer.sent >= transfer.stallAfter)
                return;
            qint64 piece = qMin<qint64>(transfer.chunkSize, transfer.remaining);
            for (const qint64 limit : { transfer.dropAfter, transfer.stallAfter }) {
                if (limit >= 0)
                    piece = qMin(piece, limit - transfer.sent);
            }
            const QByteArray bytes = transfer.file ? transfer.file->read(piece)
                : transfer.endless ? transfer.data.mid(int(transfer.sent % transfer.data.size()), int(piece))
                                   : transfer.data.mid(int(transfer.sent), int(piece));
            if (bytes.isEmpty()) {
                socket->abort();
                return;
            }
            // A client that has gone makes the write fail; an endless body would never end.
            if (socket->write(bytes) < 0) {
                socket->abort();
                return;
            }
            transfer.sent += bytes.size();
            transfer.remaining -= bytes.size();
            if (transfer.chunkDelayMs > 0 && transfer.remaining > 0) {
                transfer.waiting = true;
                QTimer::singleShot(transfer.chunkDelayMs, this, [this] {
                    transfer.waiting = false;
                    sendBody();
                });
                return;
            }
        }
    }

    /// Ends the connection at once. A plain close would leave the system delivering the
    /// megabytes already queued for the client long after.
    void resetConnection()
    {
        const linger reset = { 1, 0 };
        setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        socket->abort();
    }

    void finishResponse()
    {
        const bool close = transfer.closeAfter;
        if (!transfer.surplus.isEmpty() && !close) {
            const QByteArray surplus = transfer.surplus;
            QTimer::singleShot(transfer.surplusDelayMs, socket, [this, surplus] { socket->write(surplus); });
        }
        transfer = Transfer();
        if (close) {
            closing = true;
            socket->disconnectFromHost();
            return;
        }
        QTimer::singleShot(0, this, &HttpConnection::serveRequests);
    }

    TestHttpServer* server;
    QTcpSocket* socket;
    const int id;
    QByteArray buffer;
    Transfer transfer;
    bool closing = false;
};

/// A listener whose connections speak TLS (as a server, with the given certificate) before
/// anything else.
class TlsListener : public QTcpServer
{
public:
    TlsListener(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
        : QTcpServer(parent)
        , certificate(certificate)
        , key(key)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        addPendingConnection(socket);
        socket->startServerEncryption();
    }

private:
    const QSslCertificate certificate;
    const QSslKey key;
};

/// The listening side of the server; lives in the server's thread.
class HttpServerEngine : public QObject
{
public:
    explicit HttpServerEngine(TestHttpServer* server)
        : server(server)
    {
    }

    quint16 listen(const QSslCertificate& certificate, const QSslKey& key)
    {
        listener = certificate.isNull() ? new QTcpServer(this) : new TlsListener(certificate, key, this);
        connect(listener, &QTcpServer::newConnection, this, &HttpServerEngine::acceptConnections);
        return listener->listen(QHostAddress::LocalHost, 0) ? listener->serverPort() : 0;
    }

private:
    void acceptConnections()
    {
        while (QTcpSocket* socket = listener->nextPendingConnection()) {
            int id = 0;
            {
                QMutexLocker locker(&server->mutex);
                id = ++server->connections;
            }
            new HttpConnection(server, socket, id, this);
        }
    }

    TestHttpServer* server;
    QTcpServer* listener = nullptr;
};

TestHttpServer::TestHttpServer()
    : engine(new HttpServerEngine(this))
{
    engine->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, engine, &QObject::deleteLater);
    thread.start();
}

TestHttpServer::~TestHttpServer()
{
    thread.quit();
    thread.wait();
}

bool TestHttpServer::start()
{
    quint16 port = 0;
    QSslCertificate certificate;
    QSslKey key;
    {
        QMutexLocker locker(&mutex);
        certificate = tlsCertificate;
        key = tlsKey;
    }
    QMetaObject::invokeMethod(
        engine, [&] { port = engine->listen(certificate, key); }, Qt::BlockingQueuedConnection);
    QMutexLocker locker(&mutex);
    listenPort = port;
    return port != 0;
}

quint16 TestHttpServer::port() const
{
    QMutexLocker locker(&mutex);
    return listenPort;
}

void TestHttpServer::setTls(const QSslCertificate& certificate, const QSslKey& key)
{
    QMutexLocker locker(&mutex);
    tlsCertificate = certificate;
    tlsKey = key;
}

QString TestHttpServer::baseUrl() const
{
    QMutexLocker locker(&mutex);
    return (tlsCertificate.isNull() ? QStringLiteral("http://127.0.0.1:")
                                    : QStringLiteral("https://127.0.0.1:"))
        + QString::number(listenPort);
}

QString TestHttpServer::url(const QString& path) const
{
    return baseUrl() + path;
}

void TestHttpServer::setRoute(const QByteArray& path, const TestHttpResponse& response)
{
    QMutexLocker locker(&mutex);
    routes.insert(path, response);
}

void TestHttpServer::removeRoute(const QByteArray& path)
{
    QMutexLocker locker(&mutex);
    routes.remove(path);
}

void TestHttpServer::setDocumentRoot(const QString& folder, const TestHttpResponse& behaviour)
{
    QMutexLocker locker(&mutex);
    documentRoot = QDir::cleanPath(QDir(folder).absolutePath());
    fileBehaviour = behaviour;
}

void TestHttpServer::setKeepAlive(bool enabled)
{
    QMutexLocker locker(&mutex);
    keepAlive = enabled;
}

bool TestHttpServer::keepAliveEnabled() const
{
    QMutexLocker locker(&mutex);
    return keepAlive;
}

QList<TestHttpRequest> TestHttpServer::requests() const
{
    QMutexLocker locker(&mutex);
    return log;
}

QList<QByteArray> TestHttpServer::requestedPaths() const
{
    QMutexLocker locker(&mutex);
    QList<QByteArray> paths;
    for (const TestHttpRequest& request : log)
        paths.append(request.path);
    return paths;
}

void TestHttpServer::clearRequests()
{
    QMutexLocker locker(&mutex);
    log.clear();
}

int TestHttpServer::connectionCount() const
{
    QMutexLocker locker(&mutex);
    return connections;
}

bool TestHttpServer::findResponse(const QByteArray& path, TestHttpResponse* response) const
{
    QMutexLocker locker(&mutex);
    const int query = path.indexOf('?');
    const QByteArray withoutQuery = query < 0 ? path : path.left(query);
    for (const QByteArray& key : { path, withoutQuery }) {
        const auto route = routes.constFind(key);
        if (route != routes.constEnd()) {
            *response = route.value();
            return true;
        }
    }
    if (documentRoot.isEmpty())
        return false;
    const QString relative = QString::fromUtf8(QByteArray::fromPercentEncoding(withoutQuery));
    const QString filePath = QDir::cleanPath(documentRoot + QLatin1Char('/') + relative);
    if (!filePath.startsWith(documentRoot + QLatin1Char('/')) || !QFileInfo(filePath).isFile())
        return false;
    *response = fileBehaviour;
    response->body.clear();
    response->filePath = filePath;
    return true;
}

void TestHttpServer::record(const TestHttpRequest& request)
{
    QMutexLocker locker(&mutex);
    log.append(request);
}
