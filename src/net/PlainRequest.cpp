#include "PlainRequest.h"

#include <QUrl>

QNetworkRequest plainRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    // Deprecated in Qt 5.15 in favour of the redirect policy; true means the same policy.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    request.setAttribute(QNetworkRequest::FollowRedirectsAttribute, true);
    QT_WARNING_POP
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    return request;
}
