#include "HttpReply.h"

#include "HttpConnectionPool.h"
#include "LauncherNetworkManager.h"
#include "SocketReadAhead.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace {

/// What a socket reads ahead of the reply; beyond it the server waits (TCP's own flow control).
constexpr qint64 SocketReadBufferBytes = 256 * 1024;
/// The most that one read takes from the socket.
constexpr qint64 ReadBlockBytes = 256 * 1024;
/// The longest redirect body read for the sake of its connection; a longer one costs the
/// connection instead.
constexpr qint64 MaxRedirectBodyBytes = 64 * 1024;
/// A body at least this long is read in a thread of its own, ahead of the reply's reader: the
/// thread costs less than the time that reading it and writing it one after the other costs.
constexpr qint64 ReadAheadMinBytes = 4 * 1024 * 1024;
/// What that thread reads ahead at most, besides the socket's own buffer.
constexpr qint64 ReadAheadBytes = 4 * 1024 * 1024;

bool isSecure(const QUrl& url)
{
    return url.scheme() == QLatin1String("https");
}

quint16 portOf(const QUrl& url)
{
    return quint16(url.port(isSecure(url) ? 443 : 80));
}

bool sameOrigin(const QUrl& one, const QUrl& other)
{
    return one.scheme() == other.scheme() && one.host() == other.host() && portOf(one) == portOf(other);
}

/// The pool's name for a connection to `target` through `proxy`: the target's scheme, host and
/// port, and the proxy's type, host, port and user, so that a changed proxy never meets a
/// connection or tunnel kept from before.
QString connectionKey(const QUrl& target, const QNetworkProxy& proxy)
{
    return target.scheme() + QLatin1Char(' ') + target.host() + QLatin1Char(':')
        + QString::number(portOf(target)) + QStringLiteral(" via ") + QString::number(proxy.type())
        + QLatin1Char(' ') + proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port())
        + QLatin1Char(' ') + proxy.user();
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
    const int transferTimeoutMs
        = request.transferTimeout() > 0 ? request.transferTimeout() : manager->transferTimeout();
    if (transferTimeoutMs > 0) {
        transferTimer = new QTimer(this);
        transferTimer->setSingleShot(true);
        transferTimer->setInterval(transferTimeoutMs);
        connect(transferTimer, &QTimer::timeout, this, &HttpReply::abort);
        transferTimer->start();
    }
    // Begun from the event loop, as the network layer's replies are: nothing may be signalled
    // before the caller has connected to the reply.
    QMetaObject::invokeMethod(
        this, [this] { connectTo(url()); }, Qt::QueuedConnection);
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
    return buffer.size() + QNetworkReply::bytesAvailable();
}

void HttpReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    schedulePump();
}

qint64 HttpReply::readData(char* data, qint64 maxSize)
{
    if (buffer.size() == 0)
        return stage == Stage::Done ? -1 : 0;
    const qint64 count = buffer.read(data, maxSize);
    // Room again for what the socket holds.
    if (stage == Stage::Body)
        schedulePump();
    return count;
}

bool HttpReply::inAbsoluteForm() const
{
    // An HTTP proxy takes a plain request whole; HTTPS goes through its tunnel instead. (The
    // manager leaves such requests to the network layer; a redirect may still come here.)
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
    socketKey = connectionKey(target, proxy);
    socketTls = secure ? request().sslConfiguration() : QSslConfiguration();
    closedByPeer = false;
    redirectTarget.clear();
    redirectBodyBytes = 0;
    redirectWaitsForOwner = false;
    redirectBodyDone = false;
    parser = HttpResponseParser(operation() == QNetworkAccessManager::HeadOperation);

    socket = pool->take(socketKey, socketTls);
    socketReused = socket != nullptr;
    if (socket) {
        attachSocket();
        sendRequest();
        return;
    }
    socket = secure ? new QSslSocket(pool) : new QTcpSocket(pool);
    socket->setReadBufferSize(SocketReadBufferBytes);
    socket->setProxy(inAbsoluteForm() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxy);
    // The proxy's own user and password are tried first; when they fail, whoever listens to
    // the manager may give others, as for the network layer's own replies.
    connect(socket, &QAbstractSocket::proxyAuthenticationRequired, manager,
        &QNetworkAccessManager::proxyAuthenticationRequired);
    attachSocket();
    stage = Stage::Connecting;
    if (secure) {
        auto* sslSocket = static_cast<QSslSocket*>(socket.data());
        sslSocket->setSslConfiguration(socketTls);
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
    // The request's credentials are for the origin that it asked; a redirect elsewhere goes
    // without them.
    const bool withAuthorization = sameOrigin(target, asked.url());
    const QList<QByteArray> names = asked.rawHeaderList();
    for (const QByteArray& name : names) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "connection" || lower == "proxy-authorization"
            || (lower == "authorization" && !withAuthorization))
            continue;
        bytes += name + ": " + asked.rawHeader(name) + "\r\n";
    }
    if (!asked.hasRawHeader("User-Agent"))
        bytes += "User-Agent: Mozilla/5.0\r\n";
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
    return readBufferSize() > 0 ? readBufferSize() - buffer.size() : ReadBlockBytes;
}

bool HttpReply::readMore(qint64 maxBytes)
{
    if (!socket || maxBytes <= 0)
        return false;
    if (readAhead) {
        const QByteArray piece = readAhead->take();
        if (piece.isEmpty())
            return false;
        parser.append(piece);
        restartTransferTimer();
        return true;
    }
    const qint64 available = socket->bytesAvailable();
    if (available <= 0)
        return false;
    parser.append(socket->read(qMin(available, maxBytes)));
    restartTransferTimer();
    return true;
}

void HttpReply::pump()
{
    pumpQueued = false;
    if (stage == Stage::Redirecting)
        return drainRedirect();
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
        if (!waitsForReader)
            maybeReadAhead();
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
    if (readAhead && !waitsForReader && readAhead->drained())
        return endReadAhead();
    // A full buffer waits for its reader, whose next read pumps again.
    if (closedByPeer && !waitsForReader && socket && socket->bytesAvailable() == 0)
        settleAfterClose();
}

void HttpReply::maybeReadAhead()
{
    if (readAhead || !socket || closedByPeer)
        return;
    const bool byLength = parser.framing() == HttpResponseParser::Framing::Length;
    const qint64 bodyBytes = parser.bytesWanted();
    // A body read to the connection's end counts as long once that much has come.
    const bool longBody = byLength
        ? bodyBytes >= ReadAheadMinBytes
        : parser.framing() == HttpResponseParser::Framing::UntilClose && bodyReceived >= ReadAheadMinBytes;
    // A plain connection only: TLS and SOCKS5 keep state of their own around the socket.
    if (!longBody || socket->state() != QAbstractSocket::ConnectedState
        || socket->metaObject() != &QTcpSocket::staticMetaObject
        || socket->proxy().type() != QNetworkProxy::NoProxy)
        return;
    socket->disconnect(this);
    socket->setParent(nullptr);
    readAhead = std::make_unique<SocketReadAhead>(socket.data(), byLength ? bodyBytes : -1, ReadAheadBytes,
        [this] { QMetaObject::invokeMethod(this, &HttpReply::schedulePump, Qt::QueuedConnection); });
}

void HttpReply::recallSocket()
{
    if (!readAhead)
        return;
    readAhead.reset();
    if (socket && pool)
        socket->setParent(pool);
}

void HttpReply::endReadAhead()
{
    recallSocket();
    if (!socket)
        return;
    attachSocket();
    const QAbstractSocket::SocketError cause = socket->error();
    if (socket->state() == QAbstractSocket::ConnectedState)
        return schedulePump();
    if (cause != QAbstractSocket::RemoteHostClosedError && cause != QAbstractSocket::UnknownSocketError)
        return socketError();
    endOfStream();
}

bool HttpReply::applyHead()
{
    const HttpResponseHead& head = parser.head();
    const int status = head.status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const QByteArray location = head.field("Location");
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
        head.reason.isNull() ? QString() : QString::fromLatin1(head.reason));
    if (redirect && !location.isEmpty()) {
        const QNetworkRequest::RedirectPolicy policy = redirectPolicy();
        if (policy != QNetworkRequest::ManualRedirectPolicy) {
            const QUrl target = url().resolved(QUrl::fromEncoded(location));
            if (!mayFollowRedirect(target))
                return false;
            redirectTarget = target;
            stage = Stage::Redirecting;
            if (policy == QNetworkRequest::UserVerifiedRedirectPolicy) {
                // Announced at once; followed when the owner answers with redirectAllowed().
                redirectWaitsForOwner = true;
                connect(this, &QNetworkReply::redirectAllowed, this, &HttpReply::allowRedirect,
                    Qt::UniqueConnection);
                const QPointer<HttpReply> alive(this);
                emit redirected(target);
                if (!alive || stage != Stage::Redirecting)
                    return false;
            }
            drainRedirect();
            return false;
        }
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));
    }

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

QNetworkRequest::RedirectPolicy HttpReply::redirectPolicy() const
{
    // The request's policy, else its older switch, else its manager's.
    const QVariant policy = request().attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (policy.isValid())
        return QNetworkRequest::RedirectPolicy(policy.toInt());
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QVariant follow = request().attribute(QNetworkRequest::FollowRedirectsAttribute);
    QT_WARNING_POP
    if (follow.isValid())
        return follow.toBool() ? QNetworkRequest::NoLessSafeRedirectPolicy
                               : QNetworkRequest::ManualRedirectPolicy;
    return manager->redirectPolicy();
}

bool HttpReply::mayFollowRedirect(const QUrl& target)
{
    if (++redirectsFollowed > request().maximumRedirectsAllowed()) {
        fail(TooManyRedirectsError, httpText("Too many redirects"));
        return false;
    }
    if (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")) {
        fail(ProtocolUnknownError, httpText("Unknown protocol specified"));
        return false;
    }
    // A user-verified redirect is its owner's to judge.
    const QNetworkRequest::RedirectPolicy policy = redirectPolicy();
    if ((policy == QNetworkRequest::NoLessSafeRedirectPolicy && isSecure(url()) && !isSecure(target))
        || (policy == QNetworkRequest::SameOriginRedirectPolicy && !sameOrigin(target, url()))) {
        fail(InsecureRedirectError, httpText("Insecure redirect"));
        return false;
    }
    return true;
}

void HttpReply::drainRedirect()
{
    if (redirectBodyDone)
        return;
    for (;;) {
        redirectBodyBytes += parser.takeBody(MaxRedirectBodyBytes - redirectBodyBytes).size();
        if (parser.state() == HttpResponseParser::State::Complete)
            return redirectBodyRead(parser.keepAlive() && !closedByPeer && parser.bufferedBytes() == 0);
        const bool endless = parser.framing() == HttpResponseParser::Framing::UntilClose;
        if (parser.state() != HttpResponseParser::State::Body || endless
            || redirectBodyBytes >= MaxRedirectBodyBytes)
            return redirectBodyRead(false);
        if (!readMore(MaxRedirectBodyBytes)) {
            if (closedByPeer || !socket)
                redirectBodyRead(false);
            return;
        }
    }
}

void HttpReply::redirectBodyRead(bool connectionReusable)
{
    redirectBodyDone = true;
    redirectConnectionReusable = connectionReusable;
    if (!redirectWaitsForOwner)
        followRedirect();
}

void HttpReply::allowRedirect()
{
    if (stage != Stage::Redirecting || !redirectWaitsForOwner)
        return;
    redirectWaitsForOwner = false;
    if (redirectBodyDone)
        followRedirect();
}

void HttpReply::followRedirect()
{
    // A connection that the server closed or wrote on meanwhile is not kept (see the pool).
    releaseSocket(redirectConnectionReusable);
    setUrl(redirectTarget);
    if (redirectPolicy() != QNetworkRequest::UserVerifiedRedirectPolicy) {
        const QPointer<HttpReply> alive(this);
        emit redirected(redirectTarget);
        if (!alive || stage == Stage::Done)
            return;
    }
    connectTo(redirectTarget);
}

void HttpReply::restartTransferTimer()
{
    if (transferTimer)
        transferTimer->start();
}

void HttpReply::appendToBuffer(const QByteArray& bytes)
{
    buffer.append(bytes);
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
    // A redirect whose connection failed while its body was read goes on on a fresh one.
    if (stage == Stage::Redirecting)
        return redirectBodyRead(false);
    // The network layer's codes and texts for the socket's errors; the others are all its
    // UnknownNetworkError with the socket's text.
    switch (cause) {
    case QAbstractSocket::HostNotFoundError:
        return fail(HostNotFoundError,
            httpText("Host %1 not found").arg(inAbsoluteForm() ? proxy.hostName() : url().host()));
    case QAbstractSocket::ProxyNotFoundError:
        // The network layer names the address asked for; the socket says that it was the proxy.
        return fail(HostNotFoundError,
            httpText("Host %1 not found").arg(url().host()) + QStringLiteral(": ") + socket->errorString());
    case QAbstractSocket::ConnectionRefusedError:
        return fail(ConnectionRefusedError, httpText("Connection refused"));
    case QAbstractSocket::SocketTimeoutError:
        return fail(
            TimeoutError, QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"));
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return fail(ProxyAuthenticationRequiredError, httpText("Proxy requires authentication"));
    case QAbstractSocket::ProxyConnectionClosedError:
        return fail(ProxyConnectionClosedError, socket->errorString());
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return fail(ProxyTimeoutError, socket->errorString());
    case QAbstractSocket::SslHandshakeFailedError:
        // Which check failed, after the network layer's own words.
        return fail(SslHandshakeFailedError,
            httpText("SSL handshake failed") + QStringLiteral(": ") + socket->errorString());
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
    if (transferTimer)
        transferTimer->stop();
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
    if (transferTimer)
        transferTimer->stop();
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
                       .arg(url().toString(),
                           attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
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
    recallSocket();
    if (!socket)
        return;
    QAbstractSocket* released = socket;
    socket = nullptr;
    released->disconnect(this);
    if (reusable && pool && released->state() == QAbstractSocket::ConnectedState
        && released->bytesAvailable() == 0) {
        pool->give(socketKey, socketTls, released);
        return;
    }
    released->abort();
    released->deleteLater();
}
