#pragma once

#include <QString>

/// Where one listed file comes from and where it goes. Paths are in the launcher's form.
struct Installation
{
    QString listedPath;  ///< the entry's `path` as the list gives it
    QString packPath;    ///< the downloaded pack
    QString entryName;   ///< the pack entry that holds the file: the listed file name
    QString stagingPath; ///< beside the target, named after the pack: unpacked here first
    QString checkedPath; ///< verified before the download (the running launcher for its entry)
    QString targetPath;  ///< where the verified file takes its place, in one rename
    quint32 expected = 0;
    bool newLauncher = false;
};
