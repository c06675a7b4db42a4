#include "PatchEntryMaker.h"

PatchEntry patchEntry(int type, const QString& crc, const QString& path)
{
    PatchEntry entry;
    entry.type = type;
    entry.crc = crc;
    entry.path = path;
    return entry;
}
