#pragma once

#include "PatchEntry.h"

#include <QByteArray>
#include <QList>

/// Parses a patch-list body and appends one entry per usable line to `patches`.
/// The text is the UTF-8 before the first NUL byte; lines end with CR LF, fields with TAB.
/// Lines with an unknown tag, too few fields, a sum field that is not 1 to 8 hexadecimal
/// digits, or a path that fails `staysInsideGameFolder` are skipped and named in the debug
/// output. Returns the number of usable lines: 0 means the list is empty.
int parsePatchList(const QByteArray& body, QList<PatchEntry>& patches);
