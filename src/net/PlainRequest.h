#pragma once

#include <QNetworkRequest>

class QUrl;

/// The request that the launcher sends for `url`, whether a list, a pack or a pack's probe:
/// it follows redirects and asks for the body as the server stores it ("Accept-Encoding:
/// identity"). Because the header is set here, the network layer does not inflate an answer
/// that is compressed anyway: its raw bytes are taken as the body, and the transfer's size
/// bound and the pack's checks judge them, instead of a small answer growing in memory.
QNetworkRequest plainRequest(const QUrl& url);
