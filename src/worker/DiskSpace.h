#pragma once

#include <QString>
#include <QtGlobal>

/// Free space that a download or an unpack always leaves on the disk of the game folder, so
/// that a pack larger than the disk fails the update instead of filling the player's disk.
constexpr qint64 DiskReserveBytes = 16 * 1024 * 1024;

/// True when `bytes` more can be written into the folder `folderPath` (a path of this
/// platform, as `fileSystemPath` gives it) while `DiskReserveBytes` stay free. True as well
/// when the free space cannot be read: the write itself then tells.
bool leavesDiskReserve(const QString& folderPath, qint64 bytes);

/// The failure text of a write that `leavesDiskReserve` refused, naming `path`, the file
/// in the launcher's form.
QString diskReserveFailureText(const QString& path);
