#pragma once

#include <QString>
#include <QtGlobal>

/// A small tmpfs mounted on a folder for the life of the object, for tests of a disk that
/// fills up. Mounting needs root; `isMounted()` tells whether it worked (`errorText()` why not).
class SmallDisk
{
public:
    SmallDisk(const QString& folder, int sizeKiB);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_folder; }
    QString errorText() const { return m_error; }
    /// Fills the disk up to `freeBytes` (roughly) with a file the test owns.
    bool leaveFree(qint64 freeBytes);
    /// Gives the space back, as a player clearing the disk would; the other files stay.
    bool makeRoom();

private:
    QString ballastPath() const { return m_folder + QStringLiteral("/ballast"); }

    QString m_folder;
    int m_sizeKiB;
    bool m_mounted = false;
    QString m_error;
};
