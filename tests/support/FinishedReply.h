#pragma once

#include <memory>

class QNetworkReply;

/// The longest a test waits for one reply.
constexpr int replyWaitMs = 20000;

/// Whether `reply` has finished, waiting at most `waitMs` for it.
bool waitForFinished(QNetworkReply* reply, int waitMs = replyWaitMs);

/// `started`, now owned, once it has finished; null when it did not within `waitMs`.
std::unique_ptr<QNetworkReply> finished(QNetworkReply* started, int waitMs = replyWaitMs);
