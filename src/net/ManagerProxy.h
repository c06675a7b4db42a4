#pragma once

class QNetworkAccessManager;
class QNetworkProxy;

/// Sends every later request of `manager` through `proxy` (a NoProxy one: directly), whatever
/// the application-wide proxy setting says, except requests to a loopback host, which go
/// directly as they always have; drops the connections and credentials that the manager keeps
/// from before. Callable from any thread: the change is made in the manager's own thread, at
/// once when that is the calling one, else after the events already queued there.
void setManagerProxy(QNetworkAccessManager* manager, const QNetworkProxy& proxy);
