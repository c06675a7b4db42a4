#pragma once

#include <QLockFile>
#include <QString>

/// Keeps one launcher per game folder: a lock file in the folder, held from before the launcher
/// touches anything there until its window is gone, or until it hands the folder to the new
/// launcher of a self-replacement. A lock left behind by a launcher that died (a kill, a power
/// cut) is taken over by the next one.
class LauncherLock
{
public:
    /// The lock file's name, relative to the game folder: the executable's base name followed by
    /// ".lock" (Kestrune.lock). An update must neither delete nor replace it.
    static QString fileName();

    /// A lock on the game folder `folder` (a file-system path), not taken yet.
    explicit LauncherLock(const QString& folder);

    /// Takes the lock at once; false when another launcher holds the folder.
    bool acquire();
    /// Lets the folder go before this launcher has ended, so that the launcher it starts
    /// finds it free.
    void release();

private:
    QLockFile m_lockFile;
};
