#include "HttpReply.h"

#include "HttpConnectionPool.h"
#include "LauncherNetworkManager.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QTcpSocket>

#include <cstring>

namespace {

/// What a socket reads ahead of the reply; beyond it the server waits (TCP's own flow control).
constexpr qint64 SocketReadBufferBytes = 256 * 1024;
/// The most that one read takes from the socket.
constexpr qint64 ReadBlockBytes = 256 * 1024;

bool isSecure(const QUrl& url)
{
    return url.scheme() == QLatin1String("https");
}

quint16 portOf(const QUrl& url)
{
    return quint16(url.port(isSecure(url) ? 443 : 80));
}

QByteArray hostField(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != (isSecure(url) ? 443 : 80))
        host += ':' + QByteArray::number(url.port());
    return host;
}

/// The network layer's error for an answer with `status`.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

QString httpText(const char* text)
{
    return QCoreApplication::translate("QHttp", text);
}

} // namespace

HttpReply::HttpReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
                     LauncherNetworkManager* manager)
    : QNetworkReply(manager)
    , manager(manager)
    , pool(manager->connectionPool())
{
    setOperation(operation);
    setRequest(request);
    setUrl(request.url());
    QNetworkReply::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Begun from the event loop, as the network layer's replies are: nothing may be signalled
    // before the caller has connected to the reply.
    QMetaObject::invokeMethod(this, [this] { connectTo(url()); }, Qt::QueuedConnection);
}

HttpReply::~HttpReply()
{
    releaseSocket(false);
}

void HttpReply::abort()
{
    if (stage == Stage::Done)
        return;
    QNetworkReply::close();
    fail(OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
}

qint64 HttpReply::bytesAvailable() const
{
    return buffer.size() - bufferStart + QNetworkReply::bytesAvailable();
}

void HttpReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    schedulePump();
}

qint64 HttpReply::readData(char* data, qint64 maxSize)
{
    const qint64 available = buffer.size() - bufferStart;
    if (available == 0)
        return stage == Stage::Done ? -1 : 0;
    const qint64 count = qMin(maxSize, available);
    std::memcpy(data, buffer.constData() + bufferStart, size_t(count));
    bufferStart += count;
    if (bufferStart == buffer.size()) {
        buffer.clear();
        bufferStart = 0;
    }
    // Room again for what the socket holds.
    if (stage == Stage::Body)
        schedulePump();
    return count;
}

bool HttpReply::inAbsoluteForm() const
{
    // An HTTP proxy takes a plain request whole; HTTPS goes through its tunnel instead.
    return (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy)
        && !isSecure(url());
}

void HttpReply::connectTo(const QUrl& target)
{
    if (stage == Stage::Done)
        return;
    proxy = manager->proxyFor(target);
    const bool secure = isSecure(target);
    const QString host = inAbsoluteForm() ? proxy.hostName() : target.host();
    const quint16 port = inAbsoluteForm() ? proxy.port() : portOf(target);
    // The address connected to, and how: through which proxy, with which credentials.
    socketKey = target.scheme() + QLatin1Char(' ') + host + QLatin1Char(':') + QString::number(port)
        + QLatin1Char(' ') + QString::number(proxy.type()) + QLatin1Char(' ') + proxy.user() + QLatin1Char(':')
        + proxy.password();
    closedByPeer = false;
    parser = HttpResponseParser(operation() == QNetworkAccessManager::HeadOperation);

    socket = pool->take(socketKey);
    socketReused = socket != nullptr;
    if (socket) {
        attachSocket();
        sendRequest();
        return;
    }
    socket = secure ? new QSslSocket(pool) : new QTcpSocket(pool);
    socket->setReadBufferSize(SocketReadBufferBytes);
    socket->setProxy(inAbsoluteForm() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxy);
    attachSocket();
    stage = Stage::Connecting;
    if (secure) {
        auto* sslSocket = static_cast<QSslSocket*>(socket.data());
        connect(sslSocket, &QSslSocket::encrypted, this, &HttpReply::sendRequest);
        sslSocket->connectToHostEncrypted(host, port);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &HttpReply::sendRequest);
        socket->connectToHost(host, port);
    }
}

void HttpReply::attachSocket()
{
    // Read from the event loop rather than inside the socket's signal: the reply's receivers
    // may start the next request on this connection and wait for it in a loop of their own,
    // where the socket would not signal new bytes again (it never nests that signal).
    connect(socket, &QIODevice::readyRead, this, &HttpReply::schedulePump);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpReply::endOfStream);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpReply::socketError);
}

void HttpReply::sendRequest()
{
    if (!socketReused)
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    stage = Stage::Head;
    socket->write(requestBytes());
}

QByteArray HttpReply::requestBytes() const
{
    QUrl target = url();
    // A target's path starts with "/", also where the address has none before its query.
    if (target.path().isEmpty())
        target.setPath(QStringLiteral("/"));
    const QByteArray path = inAbsoluteForm()
        ? target.toEncoded(QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        : target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    QByteArray bytes = (operation() == QNetworkAccessManager::HeadOperation ? "HEAD " : "GET ") + path
        + " HTTP/1.1\r\nHost: " + hostField(target) + "\r\n";
    const QNetworkRequest asked = request();
    const QList<QByteArray> names = asked.rawHeaderList();
    for (const QByteArray& name : names) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "connection" || lower == "proxy-authorization")
            continue;
        bytes += name + ": " + asked.rawHeader(name) + "\r\n";
    }
    if (!asked.hasRawHeader("User-Agent"))
        bytes += "User-Agent: Mozilla/5.0\r\n";
    if (inAbsoluteForm() && !proxy.user().isEmpty())
        bytes += "Proxy-Authorization: Basic " + (proxy.user() + QLatin1Char(':') + proxy.password()).toUtf8().toBase64() + "\r\n";
    bytes += "Connection: keep-alive\r\n\r\n";
    return bytes;
}

void HttpReply::schedulePump()
{
    if (pumpQueued || stage == Stage::Done)
        return;
    pumpQueued = true;
    QMetaObject::invokeMethod(this, &HttpReply::pump, Qt::QueuedConnection);
}

qint64 HttpReply::bufferRoom() const
{
    const qint64 held = buffer.size() - bufferStart;
    return readBufferSize() > 0 ? readBufferSize() - held : ReadBlockBytes;
}

bool HttpReply::readMore(qint64 maxBytes)
{
    if (!socket || maxBytes <= 0)
        return false;
    const qint64 available = socket->bytesAvailable();
    if (available <= 0)
        return false;
    parser.append(socket->read(qMin(available, maxBytes)));
    return true;
}

void HttpReply::pump()
{
    pumpQueued = false;
    const QPointer<HttpReply> alive(this);
    const qint64 receivedBefore = bodyReceived;
    bool waitsForReader = false;
    while (stage == Stage::Head || stage == Stage::Body) {
        if (stage == Stage::Head) {
            if (parser.parseHead()) {
                if (!applyHead())
                    return;
                continue;
            }
            if (parser.state() == HttpResponseParser::State::Failed || !readMore(parser.bytesWanted()))
                break;
            continue;
        }
        appendToBuffer(parser.takeBody(bufferRoom()));
        if (parser.state() != HttpResponseParser::State::Body)
            break;
        const qint64 room = bufferRoom();
        waitsForReader = room <= 0;
        const qint64 wanted = parser.bytesWanted();
        if (waitsForReader || !readMore(wanted < 0 ? room : qMin(room, wanted)))
            break;
    }
    if (parser.state() == HttpResponseParser::State::Failed)
        return fail(ProtocolFailure, parser.errorText());
    if (bodyReceived > receivedBefore) {
        emit readyRead();
        if (!alive || stage == Stage::Done)
            return;
        emit downloadProgress(bodyReceived, parser.bodyLength());
        if (!alive || stage == Stage::Done)
            return;
    }
    if (stage == Stage::Body && parser.state() == HttpResponseParser::State::Complete)
        return complete();
    // A full buffer waits for its reader, whose next read pumps again.
    if (closedByPeer && !waitsForReader && socket && socket->bytesAvailable() == 0)
        settleAfterClose();
}

bool HttpReply::applyHead()
{
    const HttpResponseHead& head = parser.head();
    const int status = head.status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const QByteArray location = head.field("Location");
    if (redirect && !location.isEmpty()) {
        QVariant policy = request().attribute(QNetworkRequest::RedirectPolicyAttribute);
        if (!policy.isValid()) {
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            const bool follow = request().attribute(QNetworkRequest::FollowRedirectsAttribute).toBool();
            QT_WARNING_POP
            policy = follow ? int(QNetworkRequest::NoLessSafeRedirectPolicy) : int(manager->redirectPolicy());
        }
        if (policy.toInt() == QNetworkRequest::NoLessSafeRedirectPolicy
            || policy.toInt() == QNetworkRequest::SameOriginRedirectPolicy) {
            followRedirect(location);
            return false;
        }
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));
    }

    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                 head.reason.isNull() ? QString() : QString::fromLatin1(head.reason));
    for (const auto& [name, value] : head.fields)
        setRawHeader(name, value);
    // A head whose body cannot be framed.
    if (parser.state() == HttpResponseParser::State::Failed) {
        fail(ProtocolFailure, parser.errorText());
        return false;
    }
    stage = Stage::Body;
    const QPointer<HttpReply> alive(this);
    emit metaDataChanged();
    return alive && stage == Stage::Body;
}

void HttpReply::followRedirect(const QByteArray& location)
{
    const QUrl target = url().resolved(QUrl::fromEncoded(location));
    if (++redirectsFollowed > request().maximumRedirectsAllowed())
        return fail(TooManyRedirectsError, httpText("Too many redirects"));
    if (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https"))
        return fail(ProtocolUnknownError, httpText("Unknown protocol specified"));
    const QVariant policy = request().attribute(QNetworkRequest::RedirectPolicyAttribute);
    const bool sameOriginOnly = policy.isValid() && policy.toInt() == QNetworkRequest::SameOriginRedirectPolicy;
    if ((isSecure(url()) && !isSecure(target))
        || (sameOriginOnly && (target.scheme() != url().scheme() || target.host() != url().host() || portOf(target) != portOf(url()))))
        return fail(InsecureRedirectError, httpText("Insecure redirect"));
    releaseSocket(false);
    setUrl(target);
    const QPointer<HttpReply> alive(this);
    emit redirected(target);
    if (!alive || stage == Stage::Done)
        return;
    connectTo(target);
}

void HttpReply::appendToBuffer(const QByteArray& bytes)
{
    if (bufferStart == buffer.size()) {
        buffer = bytes;
        bufferStart = 0;
    } else {
        if (bufferStart > 0) {
            buffer.remove(0, int(bufferStart));
            bufferStart = 0;
        }
        buffer += bytes;
    }
    bodyReceived += bytes.size();
}

void HttpReply::socketError()
{
    if (!socket || stage == Stage::Done)
        return;
    const QAbstractSocket::SocketError cause = socket->error();
    // A close by the server is judged once what it sent before has been read.
    if (cause == QAbstractSocket::RemoteHostClosedError)
        return;
    if (mayRetryOnFreshConnection())
        return retryOnFreshConnection();
    const bool viaProxy = proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy;
    switch (cause) {
    case QAbstractSocket::HostNotFoundError:
        return fail(viaProxy ? ProxyNotFoundError : HostNotFoundError,
                    httpText("Host %1 not found").arg(inAbsoluteForm() ? proxy.hostName() : url().host()));
    case QAbstractSocket::ConnectionRefusedError:
        if (inAbsoluteForm())
            return fail(ProxyConnectionRefusedError, QCoreApplication::translate("QAbstractSocket", "Connection to proxy refused"));
        return fail(ConnectionRefusedError, httpText("Connection refused"));
    case QAbstractSocket::SocketTimeoutError:
        return fail(TimeoutError, QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"));
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return fail(ProxyAuthenticationRequiredError, httpText("Proxy requires authentication"));
    case QAbstractSocket::ProxyConnectionRefusedError:
        return fail(ProxyConnectionRefusedError, socket->errorString());
    case QAbstractSocket::ProxyConnectionClosedError:
        return fail(ProxyConnectionClosedError, socket->errorString());
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return fail(ProxyTimeoutError, socket->errorString());
    case QAbstractSocket::ProxyNotFoundError:
        return fail(ProxyNotFoundError, socket->errorString());
    case QAbstractSocket::ProxyProtocolError:
        return fail(UnknownProxyError, socket->errorString());
    case QAbstractSocket::SslHandshakeFailedError:
        return fail(SslHandshakeFailedError, socket->errorString());
    default:
        return fail(UnknownNetworkError, socket->errorString());
    }
}

void HttpReply::endOfStream()
{
    if (!socket || stage == Stage::Done)
        return;
    // What arrived before the close is read first.
    closedByPeer = true;
    schedulePump();
}

void HttpReply::settleAfterClose()
{
    if (stage == Stage::Body) {
        parser.endOfInput();
        if (parser.state() == HttpResponseParser::State::Complete)
            return complete();
    }
    if (mayRetryOnFreshConnection())
        return retryOnFreshConnection();
    fail(RemoteHostClosedError, httpText("Connection closed"));
}

bool HttpReply::mayRetryOnFreshConnection() const
{
    // A kept connection that the server closed meanwhile, before a byte of the answer came.
    return socketReused && !retriedFreshConnection && stage == Stage::Head && !parser.receivedAny();
}

void HttpReply::retryOnFreshConnection()
{
    retriedFreshConnection = true;
    releaseSocket(false);
    connectTo(url());
}

void HttpReply::fail(NetworkError code, const QString& text)
{
    if (stage == Stage::Done)
        return;
    stage = Stage::Done;
    releaseSocket(false);
    setError(code, text);
    const QPointer<HttpReply> alive(this);
    emit errorOccurred(code);
    if (!alive)
        return;
    setFinished(true);
    emit finished();
}

void HttpReply::complete()
{
    stage = Stage::Done;
    releaseSocket(parser.keepAlive() && !closedByPeer && parser.bufferedBytes() == 0);
    const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QPointer<HttpReply> alive(this);
    if (status >= 400) {
        QString text;
        if (status == 401)
            text = httpText("Host requires authentication");
        else if (status == 407)
            text = httpText("Proxy requires authentication");
        else
            text = QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                       .arg(url().toString(), attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        const NetworkError code = errorOfStatus(status);
        setError(code, text);
        emit errorOccurred(code);
        if (!alive)
            return;
    }
    setFinished(true);
    emit readChannelFinished();
    if (!alive)
        return;
    emit finished();
}

void HttpReply::releaseSocket(bool reusable)
{
    if (!socket)
        return;
    QAbstractSocket* released = socket;
    socket = nullptr;
    released->disconnect(this);
    if (reusable && pool && released->state() == QAbstractSocket::ConnectedState && released->bytesAvailable() == 0) {
        pool->give(socketKey, released);
        return;
    }
    released->abort();
    released->deleteLater();
}
