#pragma once

#include <QHostAddress>

/// Moves this process into a network namespace of its own with only the loopback interface
/// up, so that nothing started from here reaches the real network and no address or port is
/// shared with other tests. Call first thing in main, before any thread starts. False when the
/// system does not allow it (the process then stays in its namespace).
bool enterOwnNetwork();

/// Adds `address` to the loopback interface of this process's own network namespace: a local
/// address that the network layer does not count as loopback. False on failure.
bool addLocalAddress(const QHostAddress& address);
