#include "WebPageTesting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

namespace WebPageTesting {

QByteArray page(const QByteArray& title, const QByteArray& body)
{
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

TestHttpResponse html(const QByteArray& content)
{
    return TestHttpResponse::ok(content, "text/html; charset=utf-8");
}

QString refusedPageUrl()
{
    // The port was free a moment ago and is closed again once the server goes.
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost, 0))
        return QString();
    return QStringLiteral("http://127.0.0.1:%1/page.html").arg(closed.serverPort());
}

QMenu* visibleMenu()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
            return menu;
    }
    return nullptr;
}

qint64 longestEventLoopGap(int durationMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = qMax(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start(20);
    QTest::qWait(durationMs);
    return qMax(longest, clock.elapsed() - last);
}

} // namespace WebPageTesting
