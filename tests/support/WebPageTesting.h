#pragma once

#include "TestHttpServer.h"

#include <QByteArray>
#include <QString>

class QMenu;

/// Helpers of the tests that load pages into the web browser control.
namespace WebPageTesting {

/// A whole HTML document titled `title` around `body`.
QByteArray page(const QByteArray& title, const QByteArray& body);
/// `content` served as UTF-8 HTML.
TestHttpResponse html(const QByteArray& content);
/// The address of a page on a loopback port where nothing listens (the connection is refused).
QString refusedPageUrl();
/// The context menu on screen, if any.
QMenu* visibleMenu();
/// The longest time the event loop went without running a 20 ms timer, over `durationMs`.
qint64 longestEventLoopGap(int durationMs);

} // namespace WebPageTesting
