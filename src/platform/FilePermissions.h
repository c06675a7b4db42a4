#pragma once

#include <QFileDevice>

/// The Unix side of file permissions: the process's creation mask and the permissions that
/// files made by the update take.
namespace FilePermissions {

/// The process's file mode creation mask (the umask).
quint32 creationMask();
/// The permissions of a Unix `mode`.
QFileDevice::Permissions ofMode(quint32 mode);
/// What a file that the user creates gets, `creationMask` applied.
QFileDevice::Permissions forNewFile(quint32 creationMask);
/// What a file unpacked from an entry that records the Unix `recordedMode` gets. Only the
/// execute bits come from the entry: read and write follow the umask like any file the user
/// creates, and the owner can always write, so that a later update can replace the file and a
/// pack can never leave it writable for everyone.
QFileDevice::Permissions forUnpackedFile(quint32 recordedMode, quint32 creationMask);

} // namespace FilePermissions
