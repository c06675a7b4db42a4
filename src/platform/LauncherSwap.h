#pragma once

#include <QString>

#include <optional>

/// Gives the running launcher's executable name to a new launcher file, keeping the running
/// executable beside it under its ".old" name. Where the platform allows it, a complete,
/// runnable launcher is under the executable's name at every instant of the swap, a kill or a
/// power loss included.
class LauncherSwap
{
public:
    /// The steps after which the swap can end early, in their order.
    enum class Step { OldCopyRemoved, OldCopyKept, NewLauncherOnDisk, NewLauncherNamed };

    /// `exePath` names the running executable, `newLauncher` the new launcher's file; both in
    /// the launcher's path form.
    LauncherSwap(const QString& exePath, const QString& newLauncher);

    /// For tests: the swap ends right after `step`, leaving the folder as a kill there would.
    void stopAfter(Step step) { m_stopAfter = step; }

    /// False when a step failed: the running executable then still has its name (unless only
    /// the folder's last write to disk failed, after the new launcher had taken the name), and
    /// errorString() says what went wrong.
    bool run();
    QString errorString() const { return m_error; }

private:
#ifdef Q_OS_WIN
    bool renameTwice();
#else
    bool replaceByRename();
    bool keepOldCopy();
    bool writeNewLauncherToDisk();
    bool writeFolderToDisk();
    bool failWithErrno();
#endif
    bool stopsAfter(Step step) const
    {
        return m_stopAfter == step;
    }

    QString m_exe;
    QString m_oldCopy;
    QString m_newLauncher;
    std::optional<Step> m_stopAfter;
    QString m_error;
};
