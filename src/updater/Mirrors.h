#pragma once

#include <QHostAddress>
#include <QStringList>

/// The DNS host names whose TXT records list the update mirrors (an installation setting).
/// Every discovery shuffles the list in place, so its order carries over to the next one.
extern QStringList mirrorHosts;
/// Mirror base URLs found by the last discovery, in the order found; the option-list step
/// shuffles it in place.
extern QStringList mirrorList;
/// The resolver that answers the mirror lookups; null: the system resolver. Built in as an
/// installation setting; tests point it at their own responder.
extern QHostAddress mirrorResolver;

/// Puts the entries of `list` in a random order (Fisher-Yates over `rand`) and writes the
/// result to the debug output. The generator is seeded with the current time in whole
/// seconds at every call, so two calls within one second apply the same permutation to
/// lists of the same length.
void shuffleList(QStringList& list);
