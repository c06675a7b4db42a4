#pragma once

#include "PatchEntry.h"

/// A patch list line as a test lists it: `type` is a `PatchEntry::Type`.
PatchEntry patchEntry(int type, const QString& crc, const QString& path);
