#pragma once

#include "PatchEntry.h"

#include <QByteArray>
#include <QList>
#include <QStringView>

/// Parses a patch-list body and appends one entry per usable line to `patches`.
/// The text is the UTF-8 before the first NUL byte; lines end with CR LF, fields with TAB.
/// Lines with an unknown tag, too few fields, a sum field that is not 1 to 8 hexadecimal
/// digits, or an unsafe path (see `isSafePatchPath`) are skipped and named in the debug
/// output. Returns the number of usable lines: 0 means the list is empty.
int parsePatchList(const QByteArray& body, QList<PatchEntry>& patches);

/// Whether a listed path stays inside the game folder: not empty, not absolute (no leading
/// '\' or '/'), no drive or other ':' and no ".." segment (either separator).
bool isSafePatchPath(QStringView path);
